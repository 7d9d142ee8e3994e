#include "scan/starts.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <stdexcept>

#include "core/errors.hpp"
#include "run/control_files.hpp"
#include "scan/outputs.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

namespace {

void remove_directory(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

double read_back(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

// A parameter line of par.inp: tie, flag, start, step, bounds, remark; every
// value in the shortest text that reads back exactly.
std::string parameter_line(int i, int flag, double x, double step, double lo, double hi, const char* what) {
  return std::to_string(i) + " " + std::to_string(flag) + " " + prep::real_text(x) + " " + prep::real_text(step) + " " +
         prep::real_text(lo) + " " + prep::real_text(hi) + "   " + what + "\n";
}

}  // namespace

std::string start_par_text(const TraitModel& trait, const prep::StartValues& sv, const RunStart& start,
                           const std::string& title) {
  const double theta = start.theta;
  const double m = sv.trait_mean, v = sv.trait_variance, sd = std::sqrt(v);
  const std::array<double, 11> prep_x = prep::start_parameters(sv, theta);
  struct Line {
    double step, lo, hi;
    const char* what;
  };
  const Line lines[6] = {{0.05, 0.0, 1.0, "frequency of major allele 1"},
                         {sd / 10, m - 10 * sd, m + 10 * sd, "trait mean, genotype 11"},
                         {sd / 10, m - 10 * sd, m + 10 * sd, "trait mean, genotype 12"},
                         {sd / 10, m - 10 * sd, m + 10 * sd, "trait mean, genotype 22"},
                         {0.05, 0.0, 0.5, "theta"},
                         {v / 10, 0.0, 10 * v, "trait variance within a genotype"}};
  std::string s = title + "\n";
  for (int i = 1; i <= 6; ++i) {
    const Line& l = lines[i - 1];
    double x = prep_x[static_cast<std::size_t>(i - 1)];
    const bool held = trait.fitted && trait.held && i != 5;
    if (held) {
      // A held value is used as it is (the bounds concern estimated
      // parameters only).
      x = trait.X[static_cast<std::size_t>(i)];
    } else if (trait.fitted && i != 5) {
      // The fitted value where it lies strictly inside the bounds as written.
      const double f = trait.X[static_cast<std::size_t>(i)];
      const double back = read_back(prep::real_text(f));
      if (read_back(prep::real_text(l.lo)) < back && back < read_back(prep::real_text(l.hi))) x = f;
    }
    // A restart: the end point of the earlier pass 2, where it lies
    // strictly inside the bounds as written.
    if (start.from != nullptr && !held && i != 5) {
      const double f = start.from->X[static_cast<std::size_t>(i)];
      const double back = read_back(prep::real_text(f));
      if (read_back(prep::real_text(l.lo)) < back && back < read_back(prep::real_text(l.hi))) x = f;
    }
    const bool hold = held || (i == 5 && start.hold_theta);
    s += parameter_line(i, hold ? 0 : 1, x, l.step * start.step_scale, l.lo, l.hi, l.what);
  }
  for (int k = 0; k < 5; ++k)
    s += sv.marker_text[static_cast<std::size_t>(k)] + "   frequency of marker allele " + std::to_string(k + 1) + "\n";
  return s;
}

namespace {

// The initial step of theta in par.inp, and the most restarts of a marker.
constexpr double THETA_STEP = 0.05;
constexpr int MAX_RESTARTS = 4;

// The likelihood evaluations of a pass: the one at its start, then the
// search's (which evaluates its start again).
long evaluations_of(const PassResult& p) { return p.NEST > 0 ? p.NFUN + 1 : 1; }

struct Run {
  RunResult r;
  fs::path dir;
  double theta_start = 0.0;
  std::string from;  // how it started, for the reason column
};

}  // namespace

PathResult analyse_starts(const ScanContext& ctx, const MarkerCase& mc, int worker, const SearchAgain& again,
                          const RunOne& run_one) {
  const ScanSettings& s = ctx.settings;
  const fs::path base = s.scratch / ("worker" + std::to_string(worker));
  const bool single = s.prep_starts || !ctx.trait.fitted;
  const bool converge = !single && !s.single_search;
  std::vector<Run> runs;
  std::size_t best = 0;
  // The maximiser ends a search when an iteration gains less than EPSF, so
  // the maxima of the two passes are known to within EPSF only: pass 2 ends
  // below pass 1 when it ends lower by more than that.  Its steps end
  // below EPSX times their start: theta that near a bound is at the bound.
  double tolerance = 0.0, resolution = 0.0;
  const auto run = [&](const RunStart& start, const std::string& from) {
    const fs::path dir = base / ("run" + std::to_string(runs.size() + 1));
    remove_directory(dir);
    const std::string par =
        single ? prep::par_text(mc.prepared.start, "mglink-scan: marker " + mc.name + ", mglink-prep's start values")
               : start_par_text(ctx.trait, mc.prepared.start, start, "mglink-scan: marker " + mc.name + ", " + from);
    write_marker_run(dir, mc.prepared, par);
    if (!ctx.looped.empty()) write_looped_note(dir, ctx.looped, mc.looped_kept);
    if (ctx.beyond_capacity) write_capacity_note(dir, mc.prepared);
    RunResult r = run_one(dir, start);
    if (r.status == EXIT_OUTPUT_ERROR) throw std::runtime_error(r.detail);
    if (r.status == EXIT_OK && tolerance == 0.0) {
      const SearchSettings ms = read_maxpar((dir / MAXPAR_FILE).string());
      tolerance = ms.EPSF;
      resolution = ms.EPSX * THETA_STEP;
    }
    runs.push_back(Run{std::move(r), dir, start.theta, from});
    // Keep the highest pass-2 ln L among complete runs.
    const RunResult& b = runs[best].r;
    const RunResult& n = runs.back().r;
    if (runs.size() > 1 && n.status == EXIT_OK && (b.status != EXIT_OK || n.pass[1].FMAX > b.pass[1].FMAX))
      best = runs.size() - 1;
  };
  const auto ok = [&](std::size_t k) { return runs[k].r.status == EXIT_OK; };
  const auto below_null = [&](std::size_t k) {
    return runs[k].r.pass[1].FMAX < runs[k].r.pass[0].FMAX - tolerance;
  };
  const auto theta_of = [&](std::size_t k) { return runs[k].r.pass[1].X[5]; };
  const auto near_bound = [&](double t) { return t <= resolution || t >= 0.5 - resolution; };

  // The theta starts: all of them while pass 2 ends below pass 1; one more
  // when theta ends where it started or at the bound 0 (theta at 0.5, no
  // linkage, is left to the restart below).
  const std::vector<double>& thetas = s.theta_starts;
  run(RunStart{thetas[0]}, "the fitted trait model, theta from " + prep::real_text(thetas[0]));
  bool second_tried = false;
  for (std::size_t j = 1; !single && j < thetas.size(); ++j) {
    const bool below = !ok(best) || below_null(best);
    const bool stuck = ok(best) && (theta_of(best) == runs[best].theta_start || theta_of(best) <= resolution);
    if (!below && !(converge && stuck && !second_tried)) break;
    if (!below) second_tried = true;
    run(RunStart{thetas[j]}, "the fitted trait model, theta from " + prep::real_text(thetas[j]));
  }
  // Pass 2 searched again from the best end point with theta moved one
  // initial step towards the middle (the pattern search can stop on a
  // flat ridge; from a point off it, its pattern moves carry it further);
  // when that gains more than EPSF, a run from where it ended, and so on.
  long extra_evaluations = 0;
  double gained = 0.0;
  for (int restart = 0; converge && ok(best) && restart < MAX_RESTARTS; ++restart) {
    const PassResult end = runs[best].r.pass[1];
    if (end.X[5] >= 0.5 - resolution) break;  // no linkage: held at 0.5 below
    PassResult from = end;
    from.X[5] = end.X[5] > 0.25 ? end.X[5] - THETA_STEP : end.X[5] + THETA_STEP;
    const PassResult further = again(runs[best].dir, from, false);
    extra_evaluations += evaluations_of(further);
    if (!(further.FMAX > end.FMAX + tolerance)) break;  // converged
    const std::size_t before = best;
    run(RunStart{further.X[5], &further}, "restarted from the end point of run " + std::to_string(before + 1));
    if (best == before) break;
    gained += runs[best].r.pass[1].FMAX - end.FMAX;
  }
  // Theta at a bound, held there (from the end point, with fine steps).
  if (converge && ok(best) && near_bound(theta_of(best)) && theta_of(best) != 0.0 && theta_of(best) != 0.5) {
    const PassResult end = runs[best].r.pass[1];
    const double bound = end.X[5] <= resolution ? 0.0 : 0.5;
    const std::size_t before = best;
    run(RunStart{bound, &end, true, 1.0 / 16.0}, "theta held at the bound " + prep::real_text(bound));
    const std::size_t held = runs.size() - 1;
    if (ok(held) && !(runs[held].r.pass[1].FMAX < end.FMAX - tolerance) && !below_null(held))
      best = held;
    else
      best = before;
  }

  PathResult pr;
  pr.starts = static_cast<int>(runs.size());
  pr.evaluations = extra_evaluations;
  for (const Run& x : runs)
    for (int k = 0; k < x.r.passes; ++k) {
      const PassResult& ps = x.r.pass[static_cast<std::size_t>(k)];
      pr.evaluations += evaluations_of(ps);
    }
  const RunResult& r = runs[best].r;
  pr.run = r;
  if (r.status == EXIT_OK) {
    const bool limit = r.pass[0].end == SearchEnd::IterationLimit || r.pass[1].end == SearchEnd::IterationLimit;
    if (limit) {
      pr.status = "maximum-not-found";
      pr.reason = std::string("the search of pass ") + (r.pass[0].end == SearchEnd::IterationLimit ? "1" : "2") +
                  " reached the iteration limit MAXIT";
    } else if (below_null(best)) {
      pr.status = "below-null";
      pr.reason = "pass 2 ends below pass 1 from every start";
    } else {
      pr.status = "ok";
      if (r.pass[1].FMAX < r.pass[0].FMAX)
        pr.reason = "pass 2 ends " + number_text(r.pass[0].FMAX - r.pass[1].FMAX) +
                    " below pass 1, within the maximiser's tolerance EPSF = " + number_text(tolerance);
    }
  } else if (r.status == EXIT_UNUSABLE_START) {
    pr.status = "unusable-start";
    pr.reason = r.detail;
  } else {
    pr.status = "skipped";
    pr.reason = join({r.console, r.detail}, ": ");
  }
  // The LOD curve: the profile ln L at each theta of the grid (the other
  // parameters maximised with theta held, from the estimate; under a held
  // trait model the ln L there), and the 1-LOD support interval, its ends
  // found by bisection between the grid's neighbours.
  if (!s.lod_thetas.empty() && ok(best) && r.passes == 2) {
    const PassResult end = r.pass[1];
    const double top = end.FMAX, target = top - std::numbers::ln10;
    std::map<double, double> seen;  // theta -> profile ln L
    const auto profile = [&](double t) {
      const auto it = seen.find(t);
      if (it != seen.end()) return it->second;
      PassResult from = end;
      from.X[5] = t;
      const PassResult p = again(runs[best].dir, from, true);
      pr.evaluations += evaluations_of(p);
      const double v = p.FMAX <= UNUSABLE ? -std::numeric_limits<double>::infinity() : p.FMAX;
      seen[t] = v;
      return v;
    };
    for (double t : s.lod_thetas) pr.curve.push_back({t, profile(t)});
    const double est = end.X[5];
    // One end of the interval: from the estimate towards `bound`.
    const auto interval_end = [&](double bound) {
      std::vector<double> ts;  // the grid between the estimate and the bound, nearest first
      for (double t : s.lod_thetas)
        if (bound < est ? (t < est && t >= bound) : (t > est && t <= bound)) ts.push_back(t);
      std::sort(ts.begin(), ts.end(), [&](double a, double b) { return std::fabs(a - est) < std::fabs(b - est); });
      if (ts.empty() || ts.back() != bound) ts.push_back(bound);
      double inside = est;
      for (double t : ts) {
        if (profile(t) < target) {
          double lo = inside, hi = t;  // lo within 1 LOD, hi beyond
          for (int k = 0; k < 20 && std::fabs(hi - lo) > 1e-5; ++k) {
            const double mid = 0.5 * (lo + hi);
            (profile(mid) < target ? hi : lo) = mid;
          }
          return lo;
        }
        inside = t;
      }
      return bound;
    };
    pr.theta_low = interval_end(0.0);
    pr.theta_high = interval_end(0.5);
  }
  // Say how the run kept started when that was not the first start, and
  // what restarts gained when they gained more than EPSF.
  if (runs.size() > 1 && r.status == EXIT_OK && best != 0) {
    std::string how = "best of " + std::to_string(runs.size()) + " runs: " + runs[best].from;
    if (gained > tolerance) how += "; restarts gained " + number_text(gained) + " in ln L";
    pr.reason = join({pr.reason, how}, "; ");
  }
  for (std::size_t j = 0; j < runs.size(); ++j) {
    if (j == best && s.keep_runs) {
      // Only a directory mglink-scan wrote is replaced (outputs.hpp).
      keep_run_directory(runs[j].dir, *s.keep_runs / mc.planned->run_name);
    }
    remove_directory(runs[j].dir);
  }
  return pr;
}

}  // namespace mglink::scan
