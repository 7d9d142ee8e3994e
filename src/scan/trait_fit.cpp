/*
 * Fits the trait alone, before the marker scan, under three models, and sets the trait model the
 * markers start from in ctx.trait. The no-major-gene model comes from least squares, with a
 * golden-section search when lambda is estimated. The major gene is fitted by the plain routines,
 * or by fit_trait_general when there are covariates or a transformation. A three-normal mixture in
 * Hardy-Weinberg proportions is then searched by METHGI from the major gene's estimates. A given
 * or held model is applied last and warnings are collected. trait_table and trait_summary report
 * every row against rows[0].
 */
#include "scan/trait_fit.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

#include "core/console.hpp"
#include "io/message_file.hpp"
#include "likelihood/portable_math.hpp"
#include "maximiser/methgi.hpp"
#include "scan/exact.hpp"
#include "scan/five_allele.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;
using pedlik::TraitTransform;

namespace {

// Both bounds are open: the mixture objective refuses a lambda on either one, and a fitted
// |lambda| above 2.85 (0.95 of LAMBDA_HIGH) draws a warning.
constexpr double LAMBDA_LOW = -3.0, LAMBDA_HIGH = 3.0;  // open bounds of an estimated lambda

// The search settings of mglink-prep's maxpar.inp.
SearchSettings search_settings() {
  SearchSettings s;
  s.IPRINT = 0;
  s.EPSX = 1e-4;
  s.MAXIT = 500;
  s.RHO = 0.5;
  s.EPSF = 0.00001;
  return s;
}

// The no-major-gene model: least squares, lambda (when estimated) by a
// golden-section search of the profile ln L over (LAMBDA_LOW, LAMBDA_HIGH).
TraitFitRow no_major_gene(const StudyTrait& t, const TraitSettings& s, TraitTransform tf) {
  TraitFitRow row;
  row.model = "no-major-gene";
  if (s.estimate_lambda) {
    // The profile ln L at a lambda is the least-squares maximum. A collinear fit counts as minus
    // infinity, so the search moves away from it.
    const auto f = [&](double l) {
      TraitTransform x = tf;
      x.lambda = l;
      const LeastSquares ls = least_squares(t, x);
      return ls.singular ? -std::numeric_limits<double>::infinity() : ls.lnL;
    };
    // Golden section keeps the interval that holds the maximum and shrinks it by g, about 0.618,
    // per step, reusing one inner point each time. From a width of 6, about 52 steps bring the
    // width below 1e-10, well within the 80 allowed.
    const double g = (std::sqrt(5.0) - 1.0) / 2.0;
    double a = LAMBDA_LOW, b = LAMBDA_HIGH;
    double c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(c), fd = f(d);
    for (int k = 0; k < 80 && b - a > 1e-10; ++k) {
      // The larger inner value keeps its side: fc >= fd drops the part beyond d, and otherwise the
      // part below c goes.
      if (fc >= fd) {
        b = d;
        d = c;
        fd = fc;
        c = b - g * (b - a);
        fc = f(c);
      } else {
        a = c;
        c = d;
        fc = fd;
        d = a + g * (b - a);
        fd = f(d);
      }
    }
    tf.lambda = (a + b) / 2.0;
    row.lambda = tf.lambda;
  } else if (s.boxcox()) {
    row.lambda = tf.lambda;
  }
  const LeastSquares ls = least_squares(t, tf);
  if (ls.singular) {
    row.note = "the covariates are collinear among the individuals used";
    return row;
  }
  row.ok = true;
  row.lnL = ls.lnL;
  // This model has no allele frequency. p is NaN, which the table prints as empty, and all three
  // means equal the least-squares mean.
  row.X[1] = std::nan("");
  row.X[2] = row.X[3] = row.X[4] = ls.mean;
  row.X[6] = ls.variance;
  row.beta = ls.beta;
  row.parameters = 2 + static_cast<int>(ls.beta.size()) + (s.estimate_lambda ? 1 : 0);
  return row;
}

// X(1..6) and the effects of a fit on the centred scale, in the plain one.
void to_plain(const pedlik::Rescale& r, std::array<double, 7>& X, std::vector<double>& beta) {
  // Converts results from the fit's scale to the plain one. Means map by a x + b, the variance by
  // a squared and the effects by a. With a = 2 and b = 1, mean 3 becomes 7, variance 1 becomes 4
  // and effect 0.5 becomes 1.
  for (int i = 2; i <= 4; ++i) X[static_cast<std::size_t>(i)] = r.a * X[static_cast<std::size_t>(i)] + r.b;
  X[6] = r.a * r.a * X[6];
  for (double& b : beta) b = r.a * b;
}

// The mixture model's ln L at P.X: p, means, variance, effects, (lambda).
class MixtureObjective {
 public:
  MixtureObjective(const StudyTrait& t, TraitTransform tf, bool lambda_parameter, int npar)
      : t_(t), tf_(tf), lambda_(lambda_parameter), npar_(npar) {}
  void operator()(const Optpar1& P, double& LH) const {
    // Any free parameter on or beyond its bound is refused, which makes the bounds open.
    for (int i = 1; i <= npar_; ++i)
      if (P.IFREE(i) != 0 && (P.X(i) <= P.XLOW(i) || P.X(i) >= P.XUPP(i))) {
        LH = REJECTED;
        return;
      }
    const int J = static_cast<int>(t_.x.size());
    TraitTransform tf = tf_;
    // Parameter layout: X(1) is p, X(2..4) the means, X(5) unused, X(6) the variance, X(7..6+J)
    // the effects, and X(7+J) lambda when it is estimated.
    if (lambda_) tf.lambda = P.X(7 + J);
    const double p = P.X(1), q = 1.0 - p;
    // Genotype weights in Hardy-Weinberg proportions: p = 0.3 gives 0.09, 0.42 and 0.49.
    const double w[3] = {p * p, 2.0 * p * q, q * q};
    const double r = 1.0 / std::sqrt(P.X(6));
    double s = 0.0;
    for (std::size_t i = 0; i < t_.used.size(); ++i) {
      if (t_.used[i] == 0) continue;
      double z = pedlik::transformed(tf, t_.y[i]);
      for (int j = 0; j < J; ++j) z = z - P.X(7 + j) * t_.x[static_cast<std::size_t>(j)][i];
      // Each genotype adds its weight times the normal density of z, without 1/sqrt(2 pi), the
      // same constant least_squares' ln L leaves out.
      double l = 0.0;
      for (int g = 0; g < 3; ++g) {
        const double u = (P.X(2 + g) - z) * r;
        l += w[g] * exp_portable(-(u * u) * 0.5) * r;
      }
      // A density that underflows to 0 or is NaN refuses the point instead of taking ln 0.
      if (!(l > 0.0)) {
        LH = REJECTED;
        return;
      }
      s += log_portable(l) + pedlik::log_derivative(tf, t_.y[i]);
    }
    LH = s;
  }

 private:
  const StudyTrait& t_;
  TraitTransform tf_;
  bool lambda_;
  int npar_;
};

// Steps and open bounds of the covariate effects around `at`: sd/sd_j/10,
// and 10 sd/sd_j on either side, sd the residual standard deviation of the
// least-squares fit `ls` and sd_j the covariate's.
struct EffectTerms {
  std::vector<double> step, low, high;
};
// Steps and bounds scale with the ratio of residual to covariate sd. A residual sd of 2 and a
// covariate sd of 10 give step 0.02 and bounds at the start plus or minus 2. A variance that is
// not positive counts as sd 1.
EffectTerms effect_terms(const LeastSquares& ls, const std::vector<double>& at) {
  EffectTerms t;
  const double sd = std::sqrt(ls.variance > 0 ? ls.variance : 1.0);
  for (std::size_t j = 0; j < at.size(); ++j) {
    const double w = sd / ls.x_sd[j];
    t.step.push_back(w / 10.0);
    t.low.push_back(at[j] - 10.0 * w);
    t.high.push_back(at[j] + 10.0 * w);
  }
  return t;
}

std::string fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

std::string general_text(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

}  // namespace

TraitFits fit_trait(ScanContext& ctx, const prep::Prepared& base, Evaluator& eval, const GivenModel* given) {
  const TraitSettings& s = ctx.settings.trait;
  const StudyTrait& td = ctx.trait_data;
  TraitFits out;
  out.n_used = td.n_used;
  out.n_dropped = td.n_dropped;
  const int J = static_cast<int>(s.covariates.size());
  const fs::path dir = ctx.settings.scratch / "trait";

  // The scale of the fits: the plain transformation, or the centred
  // Box-Cox from lambda 1 when lambda is estimated.
  TraitTransform fit_tf = s.transform;
  // When lambda is estimated, the fits run on a transform centred at the geometric mean, starting
  // from lambda 1. Their results are rescaled to the plain scale afterwards.
  if (s.estimate_lambda) {
    fit_tf.centre = td.geometric_mean;
    fit_tf.lambda = 1.0;
  }

  // rows[0] must stay the no-major-gene fit, because the warnings, trait_table and trait_summary
  // all use it as the baseline. It is fitted on s.transform, not on fit_tf.
  out.rows.push_back(no_major_gene(td, s, s.transform));

  // The major gene.
  TraitFitRow major;
  major.model = "major-gene";
  std::optional<pedlik::Rescale> to_plain_scale;
  std::vector<double> centred_beta;  // the major-gene fit's effects and lambda before rescaling
  std::array<double, 7> centred_X{};
  std::optional<LeastSquares> fit_ls;  // the least-squares fit on the scale of the fits (general model)
  // Without covariates or a transformation, fit_trait_model_general is chosen whenever ctx.looped
  // is non-empty or ctx.beyond_capacity is set.
  if (!s.general()) {
    ctx.trait = ctx.looped.empty() && !ctx.beyond_capacity
                    ? fit_trait_model(base, dir, eval)
                    : fit_trait_model_general(ctx, base, dir);
    ctx.trait.transform = s.transform;
  } else {
    fit_ls = least_squares(td, fit_tf);
    const LeastSquares& l0 = *fit_ls;
    prep::StartValues sv = ctx.trait.start;
    // The least-squares fit on the fits' scale supplies the start mean, the start variance (1 when
    // not positive), and the effects' starts, steps and bounds.
    sv.trait_mean = l0.mean;
    sv.trait_variance = l0.variance > 0 ? l0.variance : 1.0;
    GeneralTerms terms;
    terms.active = true;
    terms.transform = fit_tf;
    terms.lambda_parameter = s.estimate_lambda;
    const EffectTerms e = effect_terms(l0, l0.beta);
    terms.start = l0.beta;
    terms.step = e.step;
    terms.low = e.low;
    terms.high = e.high;
    terms.flag.assign(static_cast<std::size_t>(J), 1);
    // Lambda is appended after the effects, so it is the last of the extra values the fit returns.
    if (s.estimate_lambda) {
      terms.start.push_back(1.0);
      terms.step.push_back(0.1);
      terms.low.push_back(LAMBDA_LOW);
      terms.high.push_back(LAMBDA_HIGH);
      terms.flag.push_back(1);
    }
    TraitModel m;
    m.start = sv;
    const RunResult r = fit_trait_general(ctx, base, sv, terms, dir);
    m = trait_model_of(r, m);
    m.transform = s.transform;
    // The markers' scale: their steps and bounds, and the effects where the
    // fit failed.
    std::vector<double> extra = m.fitted ? r.pass[0].extra : std::vector<double>{};
    if (m.fitted) {
      centred_X = m.X;
      centred_beta = extra;
      if (s.estimate_lambda) {
        m.transform.lambda = extra.back();
        extra.pop_back();
        to_plain_scale = pedlik::plain_from_centred(td.geometric_mean, m.transform.lambda);
        to_plain(*to_plain_scale, m.X, extra);
      }
    }
    // Least squares under the markers' transform, which carries the fitted lambda, sets their
    // start mean and variance and the effects' steps and bounds. Where the fit failed, its effects
    // stand in.
    const LeastSquares lm = least_squares(td, m.transform);
    m.start.trait_mean = lm.mean;
    m.start.trait_variance = lm.variance > 0 ? lm.variance : 1.0;
    m.beta = m.fitted ? extra : lm.beta;
    const EffectTerms me = effect_terms(lm, m.beta);
    m.beta_step = me.step;
    m.beta_low = me.low;
    m.beta_high = me.high;
    ctx.trait = m;
  }
  if (ctx.trait.fitted) {
    major.ok = true;
    major.lnL = ctx.trait.lnL;
    major.X = ctx.trait.X;
    major.beta = ctx.trait.beta;
    if (s.boxcox()) major.lambda = ctx.trait.transform.lambda;
    // The count is five for p, the three means and the variance, plus each effect and an estimated
    // lambda.
    major.parameters = 5 + J + (s.estimate_lambda ? 1 : 0);
  } else {
    major.note = ctx.trait.note;
  }

  // The mixture, from the major gene's fit (on the scale of the fit).
  TraitFitRow mix;
  mix.model = "mixture";
  if (ctx.trait.fitted) {
    Optpar1 P;
    const int npar = 6 + J + (s.estimate_lambda ? 1 : 0);
    // The starts are taken on the scale the mixture objective uses: the centred estimates when a
    // rescale happened, otherwise ctx.trait's own.
    const std::array<double, 7> X0 = to_plain_scale ? centred_X : ctx.trait.X;
    const double m0 = fit_ls ? fit_ls->mean : ctx.trait.start.trait_mean;
    const double v0 = fit_ls ? (fit_ls->variance > 0 ? fit_ls->variance : 1.0) : ctx.trait.start.trait_variance;
    const double sd = std::sqrt(v0);
    for (int i = 1; i <= npar; ++i) P.IFREE(i) = 1;
    // X(5) is fixed at 0.5 and never read by the objective. p has open bounds (0, 1), the means m0
    // plus or minus 10 sd, and the variance (0, 10 v0).
    P.IFREE(5) = 0;
    P.X(1) = X0[1]; P.STEP(1) = 0.05; P.XLOW(1) = 0.0; P.XUPP(1) = 1.0;
    for (int i = 2; i <= 4; ++i) {
      P.X(i) = X0[static_cast<std::size_t>(i)];
      P.STEP(i) = sd / 10.0;
      P.XLOW(i) = m0 - 10.0 * sd;
      P.XUPP(i) = m0 + 10.0 * sd;
    }
    P.X(5) = 0.5;
    P.X(6) = X0[6]; P.STEP(6) = v0 / 10.0; P.XLOW(6) = 0.0; P.XUPP(6) = 10.0 * v0;
    // The effects from the major gene's, on the fit's scale (and lambda).
    std::vector<double> b0 = to_plain_scale ? centred_beta : ctx.trait.beta;
    // When lambda is estimated, it is the last entry of centred_beta; it is removed here and set
    // as X(7+J) below.
    if (s.estimate_lambda) b0.pop_back();
    // Without fit_ls the path was not general, so J is 0 and the empty EffectTerms is never
    // indexed.
    const EffectTerms e = fit_ls ? effect_terms(*fit_ls, b0) : EffectTerms{};
    for (int j = 0; j < J; ++j) {
      const std::size_t k = static_cast<std::size_t>(j);
      P.X(7 + j) = b0[k];
      P.STEP(7 + j) = e.step[k];
      P.XLOW(7 + j) = e.low[k];
      P.XUPP(7 + j) = e.high[k];
    }
    if (s.estimate_lambda) {
      P.X(7 + J) = centred_beta.back();
      P.STEP(7 + J) = 0.1;
      P.XLOW(7 + J) = LAMBDA_LOW;
      P.XUPP(7 + J) = LAMBDA_HIGH;
    }
    const MixtureObjective f(td, to_plain_scale ? fit_tf : ctx.trait.transform, s.estimate_lambda, npar);
    std::ostringstream con_out;
    std::istringstream con_in;
    Console con(con_out, con_in);
    MessageFile messages((ctx.settings.scratch / "mixture-messages.txt").string());
    double F = 0.0;
    // The start is evaluated once, and METHGI runs only when that ln L is above UNUSABLE;
    // otherwise the mixture stays unfitted with a note.
    f(P, F);
    P.FMAX = F;
    if (F > UNUSABLE) {
      METHGI(P, con, messages, npar, search_settings(), [&](double& LH) { f(P, LH); });
      mix.ok = true;
      mix.lnL = P.FMAX;
      for (int i = 1; i <= 6; ++i) mix.X[static_cast<std::size_t>(i)] = P.X(i);
      for (int j = 0; j < J; ++j) mix.beta.push_back(P.X(7 + j));
      if (s.estimate_lambda) {
        const double l = P.X(7 + J);
        mix.lambda = l;
        // The rescale uses the mixture's own lambda, not the major gene's.
        to_plain(pedlik::plain_from_centred(td.geometric_mean, l), mix.X, mix.beta);
      } else if (s.boxcox()) {
        mix.lambda = ctx.trait.transform.lambda;
      }
      mix.parameters = 5 + J + (s.estimate_lambda ? 1 : 0);
    } else {
      mix.note = "the major gene's fit gives no usable start";
    }
  } else {
    mix.note = "no fit of the major gene to start from";
  }
  out.rows.push_back(mix);
  out.rows.push_back(major);

  // The model the markers use.
  if (given != nullptr) {
    ctx.trait.fitted = true;
    ctx.trait.held = true;
    ctx.trait.X = given->X;
    ctx.trait.beta = given->beta;
    if (given->lambda) {
      ctx.trait.transform.lambda = *given->lambda;
      const LeastSquares lm = least_squares(td, ctx.trait.transform);
      ctx.trait.start.trait_mean = lm.mean;
      ctx.trait.start.trait_variance = lm.variance > 0 ? lm.variance : 1.0;
    }
    // Clearing the note here, together with the given check below, keeps a failed fit's note out
    // of the warnings.
    ctx.trait.note.clear();
  } else if (s.choice == ModelChoice::held) {
    if (ctx.trait.fitted)
      ctx.trait.held = true;
    else
      out.warnings.push_back("the trait model could not be fitted, so --trait-model held has nothing to hold: every "
                             "marker estimates it (joint)");
  }

  // Warnings about the fit.
  const TraitFitRow& none = out.rows[0];
  if (td.n_used < 50)
    out.warnings.push_back("only " + std::to_string(td.n_used) +
                           " trait values are used: the trait model rests on few observations");
  if (none.ok) {
    TraitTransform tf = s.transform;
    if (none.lambda) tf.lambda = *none.lambda;
    // This is the skewness of the no-major-gene residuals, under that row's lambda when one was
    // estimated.
    const double sk = least_squares(td, tf).skewness;
    if (std::fabs(sk) > 1.0)
      out.warnings.push_back("the trait's residuals are skewed (skewness " + fixed(sk, 2) + ")" +
                             (s.transform.identity() ? ": consider --transform log or boxcox" : ""));
  }
  if (major.ok) {
    const double p = major.X[1];
    if (p < 0.01 || p > 0.99)
      out.warnings.push_back("the major allele frequency p = " + general_text(p) +
                             " is at or near its bound: the trait alone shows no major gene");
    const double m1 = major.X[2], m2 = major.X[3], m3 = major.X[4];
    // Means not monotone in genotype draw a warning: 1, 3, 2 warns, as does 3, 1, 2, while 1, 2, 2
    // does not.
    if (!((m1 <= m2 && m2 <= m3) || (m1 >= m2 && m2 >= m3)))
      out.warnings.push_back("the genotype means are not ordered by genotype (mu1 " + general_text(m1) + ", mu2 " +
                             general_text(m2) + ", mu3 " + general_text(m3) +
                             "): the heterozygotes' mean lies outside the homozygotes'");
    const double v = ctx.trait.start.trait_variance;
    // The within-genotype variance is compared with the start variance, and below 1% of it draws a
    // warning.
    if (major.X[6] < 0.01 * v)
      out.warnings.push_back("the variance within a genotype (" + general_text(major.X[6]) +
                             ") is near its bound 0: one genotype may hold a few extreme values");
    if (major.lambda && s.estimate_lambda && std::fabs(*major.lambda) > 0.95 * LAMBDA_HIGH)
      out.warnings.push_back("the Box-Cox lambda " + general_text(*major.lambda) + " is near its bound (" +
                             general_text(LAMBDA_LOW) + " to " + general_text(LAMBDA_HIGH) + ")");
  }
  if (!ctx.trait.note.empty() && given == nullptr) out.warnings.push_back(ctx.trait.note);
  return out;
}

std::string trait_table(const TraitFits& fits, const TraitSettings& s) {
  std::string h = "model\tn_used\tn_dropped\tlnL\tparameters\tp\tmu1\tmu2\tmu3\tvar";
  for (const auto& c : s.covariates) h += "\tbeta_" + c;
  if (s.boxcox()) h += "\tlambda";
  h += "\tchi2_vs_no_major_gene\tnote\n";
  const TraitFitRow& none = fits.rows[0];
  std::string text = h;
  for (const TraitFitRow& r : fits.rows) {
    // Cells are empty for an unfitted row and for NaN values, such as the no-major-gene p.
    const auto num = [&](double v) { return r.ok && !std::isnan(v) ? number_text(v) : std::string(); };
    std::string line = r.model + "\t" + std::to_string(fits.n_used) + "\t" + std::to_string(fits.n_dropped) + "\t" +
                       num(r.lnL) + "\t" + (r.ok ? std::to_string(r.parameters) : "") + "\t" + num(r.X[1]);
    for (int i = 2; i <= 4; ++i) line += "\t" + num(r.X[static_cast<std::size_t>(i)]);
    line += "\t" + num(r.X[6]);
    for (std::size_t j = 0; j < s.covariates.size(); ++j)
      line += "\t" + (r.ok && j < r.beta.size() ? number_text(r.beta[j]) : std::string());
    if (s.boxcox()) line += "\t" + (r.ok && r.lambda ? number_text(*r.lambda) : std::string());
    // chi2 is twice the gain in ln L over rows[0]. It is empty for rows[0] itself (found by
    // address) and when either fit failed.
    line += "\t" + (r.ok && none.ok && &r != &none ? number_text(2.0 * (r.lnL - none.lnL)) : std::string());
    std::string note = r.note;
    // Every warning goes into the major-gene row's note. Tabs and line ends then become blanks so
    // the line keeps its column count.
    if (r.model == "major-gene")
      for (const auto& w : fits.warnings) note += (note.empty() ? "" : "; ") + w;
    for (char& c : note)
      if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    text += line + "\t" + note + "\n";
  }
  return text;
}

std::vector<std::string> trait_summary(const TraitFits& fits, const TraitSettings& s) {
  std::vector<std::string> lines;
  std::string head = "trait model: " + std::to_string(fits.n_used) + " trait values used";
  if (fits.n_dropped > 0) head += ", " + std::to_string(fits.n_dropped) + " dropped for a missing covariate";
  if (!s.covariates.empty()) {
    head += "; covariates";
    for (const auto& c : s.covariates) head += " " + c;
  }
  if (!s.transform.identity() || s.estimate_lambda) head += "; transformation " + transform_text(s);
  if (s.transform.shift != 0.0) head += " after adding " + general_text(s.transform.shift);
  lines.push_back(head);
  const TraitFitRow& none = fits.rows[0];
  for (const TraitFitRow& r : fits.rows) {
    if (!r.ok) {
      lines.push_back("  " + r.model + ": not fitted (" + r.note + ")");
      continue;
    }
    std::string l = "  " + r.model + ": ln L " + fixed(r.lnL, 3);
    if (&r != &none && none.ok) l += ", chi2 " + fixed(2.0 * (r.lnL - none.lnL), 3) + " against no-major-gene";
    l += "; ";
    // A NaN p marks the no-major-gene row, which has a single mean.
    if (!std::isnan(r.X[1])) l += "p " + general_text(r.X[1]) + ", means " + general_text(r.X[2]) + " " +
                                  general_text(r.X[3]) + " " + general_text(r.X[4]);
    else l += "mean " + general_text(r.X[2]);
    l += ", var " + general_text(r.X[6]);
    for (std::size_t j = 0; j < r.beta.size() && j < s.covariates.size(); ++j)
      l += ", beta_" + s.covariates[j] + " " + general_text(r.beta[j]);
    if (r.lambda) l += ", lambda " + general_text(*r.lambda);
    lines.push_back(l);
  }
  return lines;
}

}  // namespace mglink::scan
