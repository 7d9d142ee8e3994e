#include "kallele/trait_terms.hpp"

#include "kallele/from_state.hpp"
#include "model/transmission.hpp"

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
  st.rejection = Rejection{};
  double STAT = 0.0;
  if (!accept_parameters(st, STAT)) {
    LH = REJECTED;
    return;
  }
  update(st);
  const pedlik::Evaluator::Total total = ev_.log_likelihood(parameters_of(st));
  if (total.bad_family != 0) {
    st.rejection.kind = Rejection::Kind::Family;
    st.rejection.family = total.bad_family;
    st.rejection.value = total.bad_value;
    LH = REJECTED;
    return;
  }
  LH = total.lh + jacobian_;
}

}  // namespace mglink::kallele
