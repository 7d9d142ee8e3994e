// The trait as a scan models it: which individuals' values are used, their
// covariates, the transformation, and which trait model the markers use.
//
// An individual's value is used when the trait and every covariate asked
// for are observed (and the individual belongs to a family analysed); one
// with the trait but a missing covariate counts as having no trait value
// (n_dropped).  Covariates are centred at their mean over the individuals
// used, so the genotype means are those of an individual of average
// covariates.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "pedigree_likelihood/trait_model.hpp"
#include "scan/study.hpp"

namespace mglink::scan {

inline constexpr std::size_t MAX_COVARIATES = 8;

// Which trait model the markers use.
enum class ModelChoice {
  joint,  // every parameter estimated in both passes, from the fitted trait model
  held,   // the fitted trait model held; only theta estimated (pass 2)
  file,   // held at values the user gives (--trait-model FILE)
};

struct TraitSettings {
  std::vector<std::string> covariates;  // --covariates, in order
  pedlik::TraitTransform transform;     // --transform, --trait-shift
  bool estimate_lambda = false;         // --transform boxcox: lambda estimated with the trait model
  ModelChoice choice = ModelChoice::joint;
  std::string model_file;               // --trait-model FILE
  // Covariates or a transformation: every marker on the general path
  // (mglink's run directory holds neither).
  bool general() const { return !covariates.empty() || !transform.identity() || estimate_lambda; }
  bool boxcox() const { return transform.kind == pedlik::Transform::boxcox; }
};

// --transform's value into `s`; "" or what is wrong with it.
std::string parse_transform(const std::string& value, TraitSettings& s);
// The transformation as the command line names it ("log", "boxcox=0.5").
std::string transform_text(const TraitSettings& s);

// The trait of the individuals of a study (entries per study individual).
struct StudyTrait {
  std::vector<std::string> names;       // the covariates
  std::vector<char> used;
  std::vector<double> y;                // the measured value (where used)
  std::vector<std::vector<double>> x;   // per covariate: centred value (where used)
  std::vector<double> xbar;             // per covariate: its mean over the used
  long n_used = 0;
  long n_dropped = 0;                   // trait observed, a covariate missing
  double geometric_mean = 0.0;          // of y + shift over the used (Box-Cox)
};

// The trait of the individuals `counted` of `study`.  Problems (into
// `problems`, naming `ped_file`): a value outside the transformation's
// domain, fewer than two distinct trait values among the used, a covariate
// of one value among them.
StudyTrait study_trait(const Study& study, const std::vector<std::size_t>& counted, const TraitSettings& s,
                       const std::string& ped_file, std::vector<InputProblem>& problems);

// The trait data of the individuals of a likelihood, in its order:
// study_index[k] is the study individual of its k-th (-1: one the layout
// added, without a value).
pedlik::TraitData gather(const StudyTrait& t, const std::vector<long>& study_index);

// The least-squares fit of the transformed trait on the covariates (mean,
// effects, residual variance RSS/n), i.e. the one-distribution model's
// maximum, with its ln L (the log-Jacobian included; as mglink's, without
// the constant -n/2 ln(2 pi)) and the skewness of the residuals.
struct LeastSquares {
  double mean = 0.0;
  std::vector<double> beta;
  double variance = 0.0;
  double lnL = 0.0;
  double skewness = 0.0;
  std::vector<double> x_sd;  // per covariate: standard deviation over the used
  bool singular = false;     // the covariates are collinear
};
LeastSquares least_squares(const StudyTrait& t, const pedlik::TraitTransform& transform);

// Values given for a held trait model (--trait-model FILE).
struct GivenModel {
  std::array<double, 7> X{};       // X(1..6): p, mu1, mu2, mu3, (theta unused), var
  std::vector<double> beta;        // per covariate
  std::optional<double> lambda;    // with --transform boxcox
};
// Lines "NAME VALUE": p, mu1, mu2, mu3, var, lambda (with --transform boxcox
// and only then) and beta_NAME per covariate; '#' starts a comment line.
GivenModel read_model_file(const std::string& file, const TraitSettings& s, std::vector<InputProblem>& problems);

}  // namespace mglink::scan
