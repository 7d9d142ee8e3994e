// The trait model's further terms on the general path: with covariate
// effects and a transformation held, the log-likelihood is the plain
// likelihood of the adjusted, transformed values plus the log-Jacobian
// (worked out here with the standard library's functions), for every
// transformation, on the elimination engine and on the brute force; and a
// fit on the centred Box-Cox scale is the same model as the plain one at
// the rescaled parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/model_state.hpp"
#include "kallele/trait_terms.hpp"
#include "support/graph_study.hpp"

namespace mglink {
namespace {

using pedlik::Transform;
using pedlik::TraitTransform;
using test::Random;

struct Study {
  pedlik::Pedigree ped;   // trait: the adjusted values go here for the plain evaluator
  pedlik::Marker marker;
  pedlik::TraitData data; // measured values and centred covariates
};

// Two graph families (loops among them), a marker of K alleles, measured
// values in [0.5, 20) for the members with a known trait, J covariates.
Study make_study(Random& rng, int K, std::size_t J) {
  Study s;
  const auto& shapes = test::graph_shapes();
  s.ped.families = {test::graph_family(rng, shapes[static_cast<std::size_t>(rng.below(static_cast<int>(shapes.size())))]),
                    test::graph_family(rng, shapes[static_cast<std::size_t>(rng.below(static_cast<int>(shapes.size())))])};
  s.marker = test::drop_graph_marker(rng, s.ped, K);
  const std::size_t n = s.ped.trait.size();
  s.data.y.assign(n, 0.0);
  s.data.used.assign(n, 0);
  s.data.x.assign(J, std::vector<double>(n, 0.0));
  for (std::size_t i = 0; i < n; ++i) {
    if (!(s.ped.trait[i] > pedlik::TRAIT_UNKNOWN)) continue;
    s.data.used[i] = 1;
    s.data.y[i] = rng.uniform(0.5, 20.0);
    for (std::size_t j = 0; j < J; ++j) s.data.x[j][i] = rng.normal();
  }
  return s;
}

// T(y + shift) and ln |T'(y + shift)| with the standard library.
double reference_transform(const TraitTransform& t, double y) {
  const double v = y + t.shift;
  switch (t.kind) {
    case Transform::none: return v;
    case Transform::log: return std::log(v);
    case Transform::log10: return std::log10(v);
    case Transform::sqrt: return std::sqrt(v);
    case Transform::boxcox: return t.lambda == 0.0 ? std::log(v) : (std::pow(v, t.lambda) - 1.0) / t.lambda;
  }
  return v;
}
double reference_log_derivative(const TraitTransform& t, double y) {
  const double v = y + t.shift;
  switch (t.kind) {
    case Transform::none: return 0.0;
    case Transform::log: return -std::log(v);
    case Transform::log10: return -std::log(v * std::log(10.0));
    case Transform::sqrt: return -std::log(2.0 * std::sqrt(v));
    case Transform::boxcox: return (t.lambda - 1.0) * std::log(v);
  }
  return 0.0;
}

// A state holding X(1..6) and the effects (and lambda) after them.
std::unique_ptr<ModelState> state(const pedlik::Parameters& x, const std::vector<double>& extra) {
  auto st = make_model_state();
  st->IMAX.NPAR = 6 + static_cast<int>(extra.size());
  for (int i = 1; i <= st->IMAX.NPAR; ++i) {
    st->OPTPAR2.LINK(i) = i;
    st->OPTPAR1.IFREE(i) = 1;
    st->OPTPAR1.XLOW(i) = -1e6;
    st->OPTPAR1.XUPP(i) = 1e6;
    st->OPTPAR1.X(i) = i <= 6 ? x[static_cast<std::size_t>(i - 1)] : extra[static_cast<std::size_t>(i - 7)];
  }
  st->OPTPAR1.XLOW(1) = 0.0;
  st->OPTPAR1.XUPP(1) = 1.0;
  st->OPTPAR1.XLOW(5) = 0.0;
  st->OPTPAR1.XUPP(5) = 0.5;
  st->OPTPAR1.XLOW(6) = 0.0;
  return st;
}

TEST(TraitTerms, AdjustedTransformedTraitPlusJacobianOnEngineAndBruteForce) {
  struct Case {
    const char* name;
    TraitTransform t;
    std::size_t J;
  };
  const std::vector<Case> cases = {
      {"no transformation, two covariates", {Transform::none, 0.0, 1.0}, 2},
      {"log, one covariate", {Transform::log, 0.0, 1.0}, 1},
      {"log10 after a shift", {Transform::log10, 3.5, 1.0}, 0},
      {"square root, one covariate", {Transform::sqrt, 0.0, 1.0}, 1},
      {"Box-Cox 0.4, two covariates", {Transform::boxcox, 0.0, 0.4}, 2},
      {"Box-Cox 0 (the log)", {Transform::boxcox, 1.0, 0.0}, 1},
      {"Box-Cox -1.2", {Transform::boxcox, 0.0, -1.2}, 1},
  };
  Random rng(9101);
  int compared = 0;
  for (const Case& c : cases)
    for (int rep = 0; rep < 4; ++rep) {
      SCOPED_TRACE(std::string(c.name) + ", repetition " + std::to_string(rep));
      Study s = make_study(rng, 2 + rep, c.J);
      std::vector<double> beta;
      for (std::size_t j = 0; j < c.J; ++j) beta.push_back(rng.uniform(-0.8, 0.8));
      // Means and variance on the transformed scale.
      double lo = 1e300, hi = -1e300;
      for (std::size_t i = 0; i < s.data.y.size(); ++i)
        if (s.data.used[i] != 0) {
          lo = std::min(lo, reference_transform(c.t, s.data.y[i]));
          hi = std::max(hi, reference_transform(c.t, s.data.y[i]));
        }
      const double span = hi - lo > 0 ? hi - lo : 1.0;
      const pedlik::Parameters x = {rng.uniform(0.1, 0.9), lo + 0.2 * span, lo + 0.5 * span, lo + 0.8 * span,
                                    rng.uniform(0.0, 0.5), span * span * rng.uniform(0.05, 0.3)};

      // The reference: the adjusted values as trait values, and the Jacobian.
      pedlik::Pedigree adjusted = s.ped;
      double jacobian = 0.0;
      for (std::size_t i = 0; i < s.data.y.size(); ++i) {
        if (s.data.used[i] == 0) continue;
        double v = reference_transform(c.t, s.data.y[i]);
        for (std::size_t j = 0; j < c.J; ++j) v -= beta[j] * s.data.x[j][i];
        adjusted.trait[i] = v;
        jacobian += reference_log_derivative(c.t, s.data.y[i]);
      }
      pedlik::Evaluator plain(adjusted, s.marker);
      const pedlik::Evaluator::Total total = plain.log_likelihood(x);
      const double want = total.lh + jacobian;
      double brute = jacobian;
      for (std::size_t f = 0; f < adjusted.families.size(); ++f)
        brute += std::log(test::graph_brute_force(adjusted, s.marker, f, x));

      // The objective, from placeholder values (every used member known).
      pedlik::Pedigree placeholders = s.ped;
      for (std::size_t i = 0; i < s.data.y.size(); ++i)
        if (s.data.used[i] != 0) placeholders.trait[i] = 0.0;
      pedlik::Evaluator ev(placeholders, s.marker);
      kallele::TraitObjective objective(ev, s.data, c.t, false);
      auto st = state(x, beta);
      double got = 0.0;
      objective(*st, got);
      if (total.bad_family != 0) {  // a typing error made a family impossible
        EXPECT_EQ(got, REJECTED);
        EXPECT_EQ(st->rejection.family, total.bad_family);
        continue;
      }
      EXPECT_NEAR(got, want, 1e-12 * std::fabs(want));
      ++compared;
      if (std::isfinite(brute)) {
        EXPECT_NEAR(got, brute, 1e-10 * std::fabs(brute));
      }
      // The same evaluator again after other effects: the values follow.
      if (c.J > 0) {
        std::vector<double> other = beta;
        other[0] += 0.3;
        auto st2 = state(x, other);
        double moved = 0.0;
        objective(*st2, moved);
        objective(*st, got);
        EXPECT_NE(moved, got);
        EXPECT_NEAR(got, want, 1e-12 * std::fabs(want));
      }
    }
  EXPECT_GE(compared, 20);  // most studies are possible ones
}

TEST(TraitTerms, CentredBoxCoxIsThePlainModelRescaled) {
  Random rng(9102);
  for (const double lambda : {0.0, 0.35, -0.7, 1.6}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    Study s = make_study(rng, 3, 1);
    double sl = 0.0;
    long n = 0;
    for (std::size_t i = 0; i < s.data.y.size(); ++i)
      if (s.data.used[i] != 0) {
        sl += std::log(s.data.y[i]);
        ++n;
      }
    const double G = std::exp(sl / static_cast<double>(n));
    // A model on the centred scale (values near y - G), lambda as X(8).
    const pedlik::Parameters xc = {0.3, -2.0, 0.5, 3.0, 0.2, 9.0};
    const double beta_c = 0.4;
    pedlik::Pedigree placeholders = s.ped;
    for (std::size_t i = 0; i < s.data.y.size(); ++i)
      if (s.data.used[i] != 0) placeholders.trait[i] = 0.0;
    pedlik::Evaluator ev_c(placeholders, s.marker);
    kallele::TraitObjective centred(ev_c, s.data, {Transform::boxcox, 0.0, 1.0, G}, true);
    auto st_c = state(xc, {beta_c, lambda});
    double lc = 0.0;
    centred(*st_c, lc);
    // The plain model at the rescaled parameters.
    const pedlik::Rescale r = pedlik::plain_from_centred(G, lambda);
    const pedlik::Parameters xp = {xc[0], r.a * xc[1] + r.b, r.a * xc[2] + r.b, r.a * xc[3] + r.b, xc[4],
                                   r.a * r.a * xc[5]};
    pedlik::Evaluator ev_p(placeholders, s.marker);
    kallele::TraitObjective plain(ev_p, s.data, {Transform::boxcox, 0.0, lambda}, false);
    auto st_p = state(xp, {r.a * beta_c});
    double lp = 0.0;
    plain(*st_p, lp);
    EXPECT_NEAR(lc, lp, 1e-10 * std::fabs(lp));
  }
}

}  // namespace
}  // namespace mglink
