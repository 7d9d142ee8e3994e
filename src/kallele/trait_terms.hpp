// The general path's log-likelihood with the trait model's further
// parameters: covariate effects on the means and a transformation of the
// trait (pedigree_likelihood/trait_model.hpp).  X(1..6) are the model's as
// always; X(7..6+J) are the effects beta_1..beta_J of the J covariates and,
// when the Box-Cox lambda is estimated, X(7+J) is lambda.  The value is
// that of the measured trait: the likelihood of the adjusted, transformed
// values plus the log-Jacobian.
#pragma once

#include <vector>

#include "core/model_state.hpp"
#include "pedigree_likelihood/evaluator.hpp"
#include "pedigree_likelihood/trait_model.hpp"

namespace mglink::kallele {

class TraitObjective {
 public:
  // `data` lists the individuals in the evaluator's order; `transform` is
  // the transformation (its lambda used when lambda is not a parameter).
  TraitObjective(pedlik::Evaluator& ev, const pedlik::TraitData& data, pedlik::TraitTransform transform,
                 bool lambda_parameter);

  // GENMMP_K's contract (ties, open bounds, rejection) over X(1..NPAR).
  // Reads X, IFREE, LINK, bounds and NPAR; writes X (ties) and rejection.
  void operator()(ModelState& st, double& LH);

  int covariates() const { return static_cast<int>(data_.x.size()); }

 private:
  void update(const ModelState& st);

  pedlik::Evaluator& ev_;
  const pedlik::TraitData& data_;
  pedlik::TraitTransform transform_;
  bool lambda_parameter_;
  // The values now in the evaluator: the effects (and lambda) they were
  // made at; the transformed values and the log-Jacobian depend on lambda
  // alone and are made again only when it moves.
  std::vector<double> at_;
  bool valid_ = false;
  double lambda_at_ = 0.0;
  bool transformed_valid_ = false;
  std::vector<double> transformed_;
  double jacobian_ = 0.0;
  std::vector<double> values_;
};

}  // namespace mglink::kallele
