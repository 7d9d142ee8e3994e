/*
 * Applies the trait transformation to single values, and to the used individuals of a TraitData.
 * It also gives the log of the transformation's derivative for the Jacobian term.
 * transformed_values computes T(y + shift), adjusted_values subtracts covariate effects from those
 * results, and log_jacobian adds up the ln|T'| terms. Each loop skips individuals whose used flag
 * is 0 and leaves their output entries as they were.
 */
#include "pedigree_likelihood/trait_model.hpp"

#include <cmath>
#include <numbers>

#include "likelihood/portable_math.hpp"

namespace mglink::pedlik {

bool in_domain(const TraitTransform& t, double y) {
  const double v = y + t.shift;
  if (!std::isfinite(v)) return false;
  return t.kind == Transform::none || v > 0.0;
}

std::string domain_text(const TraitTransform& t) {
  return t.kind == Transform::none ? "any value" : "above 0";
}

double transformed(const TraitTransform& t, double y) {
  const double v = y + t.shift;
  switch (t.kind) {
    case Transform::none: return v;
    case Transform::log: return log_portable(v);
    // Dividing ln v by ln 10 gives log10 v.
    case Transform::log10: return log_portable(v) / std::numbers::ln10;
    case Transform::sqrt: return std::sqrt(v);
    case Transform::boxcox:
      if (t.centre > 0.0) {
        const double l = log_portable(v / t.centre);
        // With G = 2 and v = 2, l is 0, so the result is 0 at every lambda.
        if (t.lambda == 0.0) return t.centre * l;
        return t.centre * (exp_portable(t.lambda * l) - 1.0) / t.lambda;
      }
      if (t.lambda == 0.0) return log_portable(v);
      return (exp_portable(t.lambda * log_portable(v)) - 1.0) / t.lambda;
  }
  return v;
}

double log_derivative(const TraitTransform& t, double y) {
  const double v = y + t.shift;
  switch (t.kind) {
    case Transform::none: return 0.0;
    case Transform::log: return -log_portable(v);
    // d/dv (ln v / ln 10) = 1/(v ln 10).
    case Transform::log10: return -log_portable(v) - log_portable(std::numbers::ln10);
    // d/dv sqrt v = 1/(2 sqrt v).
    case Transform::sqrt: return -log_portable(2.0 * std::sqrt(v));
    case Transform::boxcox:
      // The derivative is (v/G)^(lambda-1) centred and v^(lambda-1) plain; G cancels from the
      // centred form's scale factor.
      return (t.lambda - 1.0) * log_portable(t.centre > 0.0 ? v / t.centre : v);
  }
  return 0.0;
}

Rescale plain_from_centred(double G, double lambda) {
  if (lambda == 0.0) return {1.0 / G, log_portable(G)};
  const double Gl = exp_portable(lambda * log_portable(G));
  // a = G^lambda / G = G^(lambda-1).
  return {Gl / G, (Gl - 1.0) / lambda};
}

void transformed_values(const TraitData& d, const TraitTransform& t, std::vector<double>& out) {
  out.resize(d.y.size());
  // resize keeps the existing entries, so unused individuals keep their earlier values.
  for (std::size_t i = 0; i < d.y.size(); ++i)
    if (d.used[i] != 0) out[i] = transformed(t, d.y[i]);
}

void adjusted_values(const TraitData& d, const std::vector<double>& z, const double* beta, std::vector<double>& out) {
  out.resize(d.y.size());
  for (std::size_t i = 0; i < d.y.size(); ++i) {
    if (d.used[i] == 0) continue;
    double v = z[i];
    for (std::size_t j = 0; j < d.x.size(); ++j) v = v - beta[j] * d.x[j][i];
    out[i] = v;
  }
}

double log_jacobian(const TraitData& d, const TraitTransform& t) {
  if (t.kind == Transform::none) return 0.0;
  double s = 0.0;
  for (std::size_t i = 0; i < d.y.size(); ++i)
    if (d.used[i] != 0) s += log_derivative(t, d.y[i]);
  return s;
}

}  // namespace mglink::pedlik
