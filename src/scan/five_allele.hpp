// The five-allele path: mglink's own exact runs in the run directory
// mglink-prep writes for a marker of five alleles or fewer (or of more,
// lumped to five with --lump), and the trait model fitted the same way.
#pragma once

#include <filesystem>

#include "evaluator/evaluator.hpp"
#include "scan/context.hpp"

namespace mglink::scan {

// Fits the trait model in run directory `dir` (removed afterwards): an
// mglink run of `study` from mglink-prep's start values, a study prepared
// without problems whose marker carries no information (every marker
// untyped, or everybody typed 1/1 at a marker of one allele: the same
// likelihood, the trait's alone).  Its pass 1 gives the model.
TraitModel fit_trait_model(const prep::Prepared& study, const std::filesystem::path& dir, Evaluator& eval);

// The marker's runs from its starts (starts.hpp), each mglink's run of its
// directory.
PathResult analyse_five_allele(const ScanContext& ctx, const MarkerCase& mc, Evaluator& eval, int worker);

}  // namespace mglink::scan
