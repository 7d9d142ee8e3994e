// One marker's analysis: from its genotypes to its line of the results
// table.  The flow goes one way:
//   the marker recoded and checked (Mendel, the looped families' costs):
//     a MarkerCase;
//   the path the marker and the model in force choose: the five-allele path
//     (five_allele.hpp: mglink's own runs) for a marker of five alleles or
//     fewer, or of more lumped with --lump; otherwise the general path
//     (exact.hpp: every allele kept, loops, covariates, transformations);
//   the path's runs from the theta starts (starts.hpp): a PathResult;
//   the result into the row.
// The trait model is fitted once per study before (trait_fit.hpp).
#pragma once

#include "evaluator/evaluator.hpp"
#include "scan/context.hpp"
#include "scan/exact.hpp"
#include "scan/five_allele.hpp"
#include "scan/starts.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

// The marker's line of the results table.
Row analyse_marker(const ScanContext& ctx, const PlannedMarker& pm, Evaluator& eval, int worker);

// The line of a marker the scan does not analyse (skipped, with `reason`).
Row skipped_row(const ScanContext& ctx, const PlannedMarker& pm, const std::string& reason);

// The p-value of the one-sided test of theta < 0.5: 0.5 erfc(sqrt(chi2/2))
// for chi2 > 0 (a 50:50 mixture of 0 and chi-square with one degree of
// freedom), 1 otherwise.
double one_sided_pvalue(double chi2);

// The names of the trait model's columns of the table (after var) of a
// scan with settings `s`, and theta_low, theta_high with a LOD curve.
std::vector<std::string> model_columns(const TraitSettings& s, bool curve);

}  // namespace mglink::scan
