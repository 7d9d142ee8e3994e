// The measured trait as the model sees it: a transformation of each value
// (log, log10, square root, Box-Cox, after a constant shift) and a linear
// effect of covariates on the genotype means.  Individual i's trait mean
// under major-locus genotype g is
//     mu_g + sum_j beta_j (x_ij - xbar_j),
// which is the same likelihood as that of the adjusted value
//     T(y_i + c) - sum_j beta_j (x_ij - xbar_j)
// with mean mu_g; the likelihood of the measured values adds the
// log-Jacobian sum_i ln |T'(y_i + c)| over the individuals used.
//
// Every logarithm and power goes through portable_math, so the values are
// the same bits on every machine.
#pragma once

#include <string>
#include <vector>

namespace mglink::pedlik {

enum class Transform { none, log, log10, sqrt, boxcox };

struct TraitTransform {
  Transform kind = Transform::none;
  double shift = 0.0;   // added to every value before the transformation
  double lambda = 1.0;  // Box-Cox: (v^lambda - 1)/lambda, ln v at lambda 0
  // Box-Cox about a centre G > 0 (0: none): G ((v/G)^lambda - 1)/lambda,
  // G ln(v/G) at lambda 0.  Near v = G it is v - G whatever lambda, so
  // the means and variance keep their scale while lambda is estimated; it
  // is a + b T(v) of the plain form, with a = G^(1-lambda).
  double centre = 0.0;
  bool identity() const { return kind == Transform::none && shift == 0.0; }
};

// The value v = y + shift is in the transformation's domain: v > 0 for log,
// log10 and Box-Cox, v > 0 for the square root too (at 0 the measured value
// has infinite density), any v for none.
bool in_domain(const TraitTransform& t, double y);
// What the domain is, for messages ("above 0").
std::string domain_text(const TraitTransform& t);

// T(y + shift).
double transformed(const TraitTransform& t, double y);
// ln |T'(y + shift)|.
double log_derivative(const TraitTransform& t, double y);

// The centred Box-Cox value as the plain one: plain = a centred + b, with
// a = G^(lambda - 1), b = (G^lambda - 1)/lambda (a = 1/G, b = ln G at
// lambda 0).  Means and effects scale by a and shift (means) by b, the
// variance scales by a^2; the likelihood of the measured values is the same.
struct Rescale {
  double a = 1.0, b = 0.0;
};
Rescale plain_from_centred(double G, double lambda);

// The trait and covariates of the individuals of a study (one entry per
// individual, in the order the likelihood lists them).
struct TraitData {
  std::vector<double> y;                  // measured values (read where used)
  std::vector<char> used;                 // trait and every covariate observed
  std::vector<std::vector<double>> x;     // per covariate, per individual: centred at xbar_j over the used
};

// T(y_i + c) of the used individuals into out[i] (others untouched).
void transformed_values(const TraitData& d, const TraitTransform& t, std::vector<double>& out);

// The adjusted values z_i - sum_j beta_j x_ij of the used individuals, from
// their transformed values z (transformed_values), into out[i] (others
// untouched); beta has x.size() entries.
void adjusted_values(const TraitData& d, const std::vector<double>& z, const double* beta, std::vector<double>& out);

// sum over the used of ln |T'(y_i + c)|, in individual order (0 for none).
double log_jacobian(const TraitData& d, const TraitTransform& t);

}  // namespace mglink::pedlik
