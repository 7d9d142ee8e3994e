#include "kallele/trait_terms.hpp"

#include "kallele/from_state.hpp"

namespace mglink::kallele {

TraitObjective::TraitObjective(pedlik::Evaluator& ev, const pedlik::TraitData& data,
                               pedlik::TraitTransform transform, bool lambda_parameter)
    : ev_(ev), data_(data), transform_(transform), lambda_parameter_(lambda_parameter) {}

void TraitObjective::update(const ModelState& st) {
  const int J = covariates();
  std::vector<double> at(static_cast<std::size_t>(J + (lambda_parameter_ ? 1 : 0)));
  for (std::size_t k = 0; k < at.size(); ++k) at[k] = st.OPTPAR1.X(7 + static_cast<int>(k));
  if (valid_ && at == at_) return;
  pedlik::TraitTransform t = transform_;
  if (lambda_parameter_) t.lambda = at[static_cast<std::size_t>(J)];
  pedlik::adjusted_values(data_, t, at.data(), values_);
  ev_.set_known_traits(values_);
  jacobian_ = pedlik::log_jacobian(data_, t);
  at_ = std::move(at);
  valid_ = true;
}

void TraitObjective::operator()(ModelState& st, double& LH) {
  // The adjusted values first (a vector out of bounds is refused below all
  // the same), then GENMMP_K's ties, bounds and families.
  update(st);
  GENMMP_K(st, ev_, LH);
  if (LH != REJECTED) LH += jacobian_;
}

}  // namespace mglink::kallele
