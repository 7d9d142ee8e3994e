/*
 * Turns the study's trait and covariates into the data the trait models use. study_trait chooses
 * and checks the individuals used and centres their covariates. gather reorders those values into
 * a likelihood's individual order, and least_squares fits the one-distribution model on them.
 * parse_transform and transform_text convert --transform to and from a pedlik::TraitTransform, and
 * read_model_file reads the values of a held model, collecting every problem of its file.
 */
#include "scan/trait_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>

#include "likelihood/portable_math.hpp"
#include "scan/input.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

using pedlik::Transform;

std::string parse_transform(const std::string& value, TraitSettings& s) {
  // These are reset first, so only the boxcox forms leave lambda estimated or other than 1; every
  // other accepted kind ends with lambda 1 and nothing estimated.
  s.estimate_lambda = false;
  s.transform.lambda = 1.0;
  if (value == "none") {
    s.transform.kind = Transform::none;
  } else if (value == "log" || value == "ln") {
    s.transform.kind = Transform::log;
  } else if (value == "log10") {
    s.transform.kind = Transform::log10;
  } else if (value == "sqrt") {
    s.transform.kind = Transform::sqrt;
  } else if (value == "boxcox") {
    s.transform.kind = Transform::boxcox;
    s.estimate_lambda = true;
  } else if (value.rfind("boxcox=", 0) == 0) {
    double l = 0;
    if (!parse_number(value.substr(7), l) || std::fabs(l) > 10)
      return "--transform boxcox=LAMBDA needs a number from -10 to 10, not " + value.substr(7);
    s.transform.kind = Transform::boxcox;
    s.transform.lambda = l;
  } else {
    return "--transform needs none, log, log10, sqrt, boxcox or boxcox=LAMBDA, not " + value;
  }
  return "";
}

std::string transform_text(const TraitSettings& s) {
  switch (s.transform.kind) {
    case Transform::none: return "none";
    case Transform::log: return "log";
    case Transform::log10: return "log10";
    case Transform::sqrt: return "sqrt";
    // Only a fixed lambda is written, through number_text so it reads back exactly. An estimated
    // lambda prints as plain boxcox, as the option was given.
    case Transform::boxcox: return s.estimate_lambda ? "boxcox" : "boxcox=" + number_text(s.transform.lambda);
  }
  return "none";
}

namespace {

std::string value_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

}  // namespace

StudyTrait study_trait(const Study& study, const std::vector<std::size_t>& counted, const TraitSettings& s,
                       const std::string& ped_file, std::vector<InputProblem>& problems) {
  StudyTrait t;
  t.names = s.covariates;
  const std::size_t n = study.people.size(), J = s.covariates.size();
  // Every vector covers all study individuals; anyone not in `counted` stays unused with zero
  // values.
  t.used.assign(n, 0);
  t.y.assign(n, 0.0);
  t.x.assign(J, std::vector<double>(n, 0.0));
  t.xbar.assign(J, 0.0);
  const std::size_t before = problems.size();
  for (std::size_t i : counted) {
    const Individual& p = study.people[i];
    // A missing trait is skipped without being counted. Only a missing covariate, or a covariate
    // vector shorter than J, adds to n_dropped.
    if (p.trait_missing) continue;
    bool all = true;
    for (std::size_t j = 0; j < J; ++j) all = all && j < p.covariates.size() && !std::isnan(p.covariates[j]);
    if (!all) {
      ++t.n_dropped;
      continue;
    }
    // The shift enters this check, and the message shows the value with the shift. An individual
    // outside the domain is reported and left unused.
    if (!pedlik::in_domain(s.transform, p.trait)) {
      problems.push_back(InputProblem{
          ped_file, p.line, p.family, p.id,
          "the trait value " + value_text(p.trait) +
              (s.transform.shift != 0.0 ? " + " + value_text(s.transform.shift) + " (--trait-shift)" : "") +
              " is outside the domain of --transform " + transform_text(s) + " (" +
              pedlik::domain_text(s.transform) + "); --trait-shift C adds a constant to every value first"});
      continue;
    }
    t.used[i] = 1;
    t.y[i] = p.trait;
    for (std::size_t j = 0; j < J; ++j) t.x[j][i] = p.covariates[j];
    ++t.n_used;
  }
  // If any value lay outside the domain, everything below is skipped, so the returned x stays
  // uncentred and xbar stays all 0.
  if (problems.size() > before) return t;
  // Two distinct values at least, and every covariate varying.
  double first = 0.0;
  // Distinctness is judged against the first used value: 5, 5, 7 passes and 5, 5, 5 does not. With
  // no one used, the check fails as well.
  bool have = false, distinct = false;
  for (std::size_t i = 0; i < n; ++i)
    if (t.used[i] != 0) {
      if (have && t.y[i] != first) distinct = true;
      if (!have) first = t.y[i];
      have = true;
    }
  if (!distinct)
    problems.push_back(InputProblem{ped_file, 0, "", "",
                                    "trait " + study.trait_name + ": fewer than two distinct values among the " +
                                        std::to_string(t.n_used) +
                                        " individuals used (trait and every covariate observed): nothing to model"});
  for (std::size_t j = 0; j < J; ++j) {
    double sum = 0.0, v0 = 0.0;
    bool varies = false, seen = false;
    for (std::size_t i = 0; i < n; ++i)
      if (t.used[i] != 0) {
        sum += t.x[j][i];
        if (seen && t.x[j][i] != v0) varies = true;
        if (!seen) v0 = t.x[j][i];
        seen = true;
      }
    // With no one used, the problem about distinct values is already reported, so a constant
    // covariate is reported only when someone is used.
    if (t.n_used > 0 && !varies)
      problems.push_back(InputProblem{ped_file, 0, "", "",
                                      "covariate " + s.covariates[j] + " takes one value (" + value_text(v0) +
                                          ") among the " + std::to_string(t.n_used) +
                                          " individuals used: its effect cannot be estimated"});
    // Covariates are centred at their mean over the individuals used. Ages 30, 40 and 50 give xbar
    // 40 and x of -10, 0 and 10.
    t.xbar[j] = t.n_used > 0 ? sum / static_cast<double>(t.n_used) : 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (t.used[i] != 0) t.x[j][i] = t.x[j][i] - t.xbar[j];
  }
  // This is the geometric mean of y + shift. Values 1 and 100 have a mean ln of ln 10, so
  // geometric_mean is 10.
  if (s.boxcox() && t.n_used > 0) {
    double sl = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (t.used[i] != 0) sl += log_portable(t.y[i] + s.transform.shift);
    t.geometric_mean = exp_portable(sl / static_cast<double>(t.n_used));
  }
  return t;
}

// An entry with index -1, or one whose study individual is unused, gets used 0 and zero values.
// The centred covariates are copied as they stand.
pedlik::TraitData gather(const StudyTrait& t, const std::vector<long>& study_index) {
  pedlik::TraitData d;
  const std::size_t n = study_index.size();
  d.y.assign(n, 0.0);
  d.used.assign(n, 0);
  d.x.assign(t.x.size(), std::vector<double>(n, 0.0));
  for (std::size_t k = 0; k < n; ++k) {
    const long i = study_index[k];
    if (i < 0 || t.used[static_cast<std::size_t>(i)] == 0) continue;
    const std::size_t u = static_cast<std::size_t>(i);
    d.used[k] = 1;
    d.y[k] = t.y[u];
    for (std::size_t j = 0; j < t.x.size(); ++j) d.x[j][k] = t.x[j][u];
  }
  return d;
}

LeastSquares least_squares(const StudyTrait& t, const pedlik::TraitTransform& transform) {
  LeastSquares ls;
  const std::size_t J = t.x.size(), m = J + 1, n = t.used.size();
  // Normal equations of z = a + sum_j b_j x_j, solved by Gaussian
  // elimination with partial pivoting.
  std::vector<double> A(m * m, 0.0), b(m, 0.0), z(n, 0.0), row(m, 1.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (t.used[i] == 0) continue;
    z[i] = pedlik::transformed(transform, t.y[i]);
    for (std::size_t j = 0; j < J; ++j) row[j + 1] = t.x[j][i];
    for (std::size_t r = 0; r < m; ++r) {
      for (std::size_t c = 0; c < m; ++c) A[r * m + c] += row[r] * row[c];
      b[r] += row[r] * z[i];
    }
  }
  // The unreduced diagonal is kept as each column's scale for the singularity test below.
  std::vector<double> diag(m);
  for (std::size_t r = 0; r < m; ++r) diag[r] = A[r * m + r];
  for (std::size_t c = 0; c < m; ++c) {
    std::size_t piv = c;
    for (std::size_t r = c + 1; r < m; ++r)
      if (std::fabs(A[r * m + c]) > std::fabs(A[piv * m + c])) piv = r;
    // A pivot not above 1e-10 times its column's original diagonal marks the covariates collinear,
    // and ls is returned with only singular set. This also covers a NaN, and the all-zero matrix
    // that results when no one is used.
    if (!(std::fabs(A[piv * m + c]) > 1e-10 * diag[c])) {
      ls.singular = true;
      return ls;
    }
    if (piv != c) {
      for (std::size_t k = 0; k < m; ++k) std::swap(A[c * m + k], A[piv * m + k]);
      std::swap(b[c], b[piv]);
    }
    for (std::size_t r = c + 1; r < m; ++r) {
      const double f = A[r * m + c] / A[c * m + c];
      for (std::size_t k = c; k < m; ++k) A[r * m + k] = A[r * m + k] - f * A[c * m + k];
      b[r] = b[r] - f * b[c];
    }
  }
  std::vector<double> coef(m, 0.0);
  // Back substitution on the upper triangle left by the elimination, from the last unknown up.
  for (std::size_t r = m; r-- > 0;) {
    double v = b[r];
    for (std::size_t k = r + 1; k < m; ++k) v = v - A[r * m + k] * coef[k];
    coef[r] = v / A[r * m + r];
  }
  ls.mean = coef[0];
  ls.beta.assign(coef.begin() + 1, coef.end());
  double rss = 0.0, m3 = 0.0;
  const double nu = static_cast<double>(t.n_used);
  std::vector<double> e(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (t.used[i] == 0) continue;
    double v = z[i] - ls.mean;
    for (std::size_t j = 0; j < J; ++j) v = v - ls.beta[j] * t.x[j][i];
    e[i] = v;
    rss += v * v;
  }
  // The variance divides by n, not n - 1, as the maximum-likelihood estimate does.
  ls.variance = rss / nu;
  for (std::size_t i = 0; i < n; ++i)
    if (t.used[i] != 0) m3 += e[i] * e[i] * e[i];
  // A zero variance gives skewness 0 instead of a division by zero.
  ls.skewness = ls.variance > 0 ? (m3 / nu) / std::pow(ls.variance, 1.5) : 0.0;
  ls.x_sd.assign(J, 0.0);
  for (std::size_t j = 0; j < J; ++j) {
    double ss = 0.0;
    for (std::size_t i = 0; i < n; ++i)
      if (t.used[i] != 0) ss += t.x[j][i] * t.x[j][i];
    // Because the covariates are centred, this is their standard deviation with divisor n.
    ls.x_sd[j] = std::sqrt(ss / nu);
  }
  pedlik::TraitData d;
  d.y = t.y;
  d.used = t.used;
  // As mglink's densities, without the constant 1/sqrt(2 pi).
  ls.lnL = -0.5 * nu * (log_portable(ls.variance) + 1.0) + pedlik::log_jacobian(d, transform);
  return ls;
}

GivenModel read_model_file(const std::string& file, const TraitSettings& s, std::vector<InputProblem>& problems) {
  GivenModel g;
  g.beta.assign(s.covariates.size(), 0.0);
  std::map<std::string, long> seen;
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problems.push_back(InputProblem{file, 0, "", "", "cannot open the file (--trait-model)"});
    return g;
  }
  std::string text;
  long line = 0;
  const std::size_t before = problems.size();
  // A bad line is reported and skipped, so a single run lists every problem of the file.
  while (std::getline(in, text)) {
    ++line;
    const auto f = split_fields(text);
    if (f.empty() || f[0][0] == '#') continue;
    auto problem = [&](const std::string& what) { problems.push_back(InputProblem{file, line, "", "", what}); };
    if (f.size() != 2) {
      problem("a line is \"NAME VALUE\", not " + std::to_string(f.size()) + " fields");
      continue;
    }
    const std::string& name = f[0];
    double v = 0;
    if (!parse_number(f[1], v)) {
      problem(name + ": the value '" + f[1] + "' is not a number");
      continue;
    }
    // Only lines that pass the number check are recorded here, so a name whose only line has a bad
    // value is also reported as lacking at the end.
    const auto [it, fresh] = seen.try_emplace(name, line);
    if (!fresh) {
      problem(name + " is given twice (first on line " + std::to_string(it->second) + ")");
      continue;
    }
    const auto cov = std::find(s.covariates.begin(), s.covariates.end(),
                               name.rfind("beta_", 0) == 0 ? name.substr(5) : std::string("\x01"));
    // Out-of-range values of p, var and lambda are reported but still stored.
    if (name == "p") {
      if (!(v > 0 && v < 1)) problem("p = " + f[1] + " must lie strictly between 0 and 1");
      g.X[1] = v;
    } else if (name == "mu1" || name == "mu2" || name == "mu3") {
      // The digit in the name selects the slot: mu1, mu2 and mu3 go to X[2], X[3] and X[4]. X[5]
      // is never set here.
      g.X[static_cast<std::size_t>(name[2] - '0' + 1)] = v;
    } else if (name == "var") {
      if (!(v > 0)) problem("var = " + f[1] + " must be above 0");
      g.X[6] = v;
    } else if (name == "lambda") {
      if (!s.estimate_lambda)
        problem(s.boxcox() ? "lambda is fixed by --transform " + transform_text(s) + "; leave this line out"
                           : "lambda goes with --transform boxcox");
      else if (std::fabs(v) > 10)
        problem("lambda = " + f[1] + " must lie from -10 to 10");
      g.lambda = v;
    } else if (cov != s.covariates.end()) {
      g.beta[static_cast<std::size_t>(cov - s.covariates.begin())] = v;
    } else {
      std::string known = "p, mu1, mu2, mu3, var";
      if (s.estimate_lambda) known += ", lambda";
      for (const auto& c : s.covariates) known += ", beta_" + c;
      problem("unknown name " + name + " (the names: " + known + ")");
    }
  }
  if (in.bad()) problems.push_back(InputProblem{file, 0, "", "", "cannot read the file"});
  std::vector<std::string> needed = {"p", "mu1", "mu2", "mu3", "var"};
  if (s.estimate_lambda) needed.push_back("lambda");
  for (const auto& c : s.covariates) needed.push_back("beta_" + c);
  std::string missing;
  for (const auto& n : needed)
    if (seen.count(n) == 0) missing += (missing.empty() ? "" : ", ") + n;
  // The wording depends on earlier problems in this file: "lacks" when there were none, "also
  // lacks" after others.
  if (!missing.empty() && problems.size() == before)
    problems.push_back(InputProblem{file, 0, "", "", "the trait model lacks " + missing});
  else if (!missing.empty())
    problems.push_back(InputProblem{file, 0, "", "", "the trait model also lacks " + missing});
  return g;
}

}  // namespace mglink::scan
