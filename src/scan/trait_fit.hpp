// The trait model of a study, fitted once on the trait alone (no marker
// information), and reported in OUTDIR/trait.tsv:
//   no-major-gene  one normal distribution (with the covariates and
//                  transformation in force): least squares, lambda by a
//                  one-dimensional search when it is estimated;
//   mixture        the three genotype distributions in Hardy-Weinberg
//                  proportions, genotypes independent between relatives;
//   major-gene     the Mendelian major gene the markers use: pass 1 of a
//                  run whose marker carries no information.
// Every ln L is that of the measured values (log-Jacobian included) and,
// as mglink's, leaves out the constant -n/2 ln(2 pi) of the normal
// densities, so the three compare with each other and with the markers'.
//
// With Box-Cox lambda estimated, the mixture and major-gene fits search on
// the centred scale of pedigree_likelihood/trait_model.hpp and the result
// is turned back into the plain (v^lambda - 1)/lambda scale.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "evaluator/evaluator.hpp"
#include "scan/context.hpp"

namespace mglink::scan {

struct TraitFitRow {
  std::string model;
  bool ok = false;
  std::string note;             // why it failed, when it did
  double lnL = 0.0;
  int parameters = 0;
  std::array<double, 7> X{};    // X(1) p (not for no-major-gene), X(2..4) means, X(6) variance
  std::vector<double> beta;
  std::optional<double> lambda;
};

struct TraitFits {
  long n_used = 0, n_dropped = 0;
  std::vector<TraitFitRow> rows;       // no-major-gene, mixture, major-gene
  std::vector<std::string> warnings;   // plain words, for standard error and the table
};

// Fits the three models of the trait of ctx.trait_data (ctx.trait.start
// holding mglink-prep's start values of `base`, the study prepared with a
// marker that carries no information) and sets ctx.trait to the model the
// markers use: the major-gene fit (joint, held) or `given` (a model file).
// Run directories go under ctx.settings.scratch; throws std::runtime_error
// when one cannot be written.
TraitFits fit_trait(ScanContext& ctx, const prep::Prepared& base, Evaluator& eval, const GivenModel* given);

// OUTDIR/trait.tsv: a header line and one line per model.
std::string trait_table(const TraitFits& fits, const TraitSettings& s);

// A few lines for standard output.
std::vector<std::string> trait_summary(const TraitFits& fits, const TraitSettings& s);

}  // namespace mglink::scan
