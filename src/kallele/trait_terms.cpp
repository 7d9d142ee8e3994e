/*
 * Feeds the trait model's extra parameters into the evaluator before each GENMMP_K call. update
 * reads X(7..) as the covariate effects and, if lambda is estimated, lambda. It returns early when
 * those values match the ones it last used. It redoes the transformed values and log-Jacobian only
 * when lambda changes. operator() then adds that Jacobian to any accepted likelihood.
 */
#include "kallele/trait_terms.hpp"

#include "kallele/from_state.hpp"

namespace mglink::kallele {

TraitObjective::TraitObjective(pedlik::Evaluator& ev, const pedlik::TraitData& data,
                               pedlik::TraitTransform transform, bool lambda_parameter)
    : ev_(ev), data_(data), transform_(transform), lambda_parameter_(lambda_parameter) {}

void TraitObjective::update(const ModelState& st) {
  // n counts one effect per covariate plus lambda when estimated: J = 2 with lambda gives n = 3,
  // read from X(7..9).
  const std::size_t J = data_.x.size(), n = J + (lambda_parameter_ ? 1 : 0);
  bool same = valid_;
  for (std::size_t k = 0; same && k < n; ++k) same = at_[k] == st.OPTPAR1.X(7 + static_cast<int>(k));
  if (same) return;
  at_.resize(n);
  for (std::size_t k = 0; k < n; ++k) at_[k] = st.OPTPAR1.X(7 + static_cast<int>(k));
  pedlik::TraitTransform t = transform_;
  if (lambda_parameter_) t.lambda = at_[J];
  if (!transformed_valid_ || t.lambda != lambda_at_) {
    pedlik::transformed_values(data_, t, transformed_);
    jacobian_ = pedlik::log_jacobian(data_, t);
    lambda_at_ = t.lambda;
    transformed_valid_ = true;
  }
  pedlik::adjusted_values(data_, transformed_, at_.data(), values_);
  ev_.set_known_traits(values_);
  valid_ = true;
}

void TraitObjective::operator()(ModelState& st, double& LH) {
  // The adjusted values first (a vector out of bounds is refused below all
  // the same), then GENMMP_K's ties, bounds and families.
  update(st);
  GENMMP_K(st, ev_, LH);
  // A rejected vector keeps REJECTED unchanged, so callers still recognise the rejection.
  if (LH != REJECTED) LH += jacobian_;
}

}  // namespace mglink::kallele
