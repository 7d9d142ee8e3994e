#include "scan/starts.hpp"

#include <cmath>
#include <stdexcept>

#include "core/errors.hpp"
#include "run/control_files.hpp"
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

std::string marker_par_text(const TraitModel& trait, const prep::StartValues& sv, double theta,
                            const std::string& title) {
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
    s += parameter_line(i, held ? 0 : 1, x, l.step, l.lo, l.hi, l.what);
  }
  for (int k = 0; k < 5; ++k)
    s += sv.marker_text[static_cast<std::size_t>(k)] + "   frequency of marker allele " + std::to_string(k + 1) + "\n";
  return s;
}

PathResult analyse_starts(const ScanContext& ctx, const MarkerCase& mc, int worker, const RunOne& run_one) {
  const ScanSettings& s = ctx.settings;
  const fs::path base = s.scratch / ("worker" + std::to_string(worker));
  std::vector<double> thetas = s.theta_starts;
  if (s.prep_starts || !ctx.trait.fitted) thetas.resize(1);
  std::vector<RunResult> runs;
  std::vector<fs::path> dirs;
  std::size_t best = 0;
  // The maximiser ends a search when an iteration gains less than EPSF, so
  // the maxima of the two passes are known to within EPSF only: pass 2 ends
  // below pass 1 when it ends lower by more than that.
  double tolerance = 0.0;
  for (std::size_t j = 0; j < thetas.size(); ++j) {
    const fs::path dir = base / ("start" + std::to_string(j + 1));
    remove_directory(dir);
    std::string par;
    if (s.prep_starts || !ctx.trait.fitted) {
      par = prep::par_text(mc.prepared.start, "mglink-scan: marker " + mc.name + ", mglink-prep's start values");
    } else {
      par = marker_par_text(ctx.trait, mc.prepared.start, thetas[j],
                            "mglink-scan: marker " + mc.name + ", the fitted trait model, theta from " +
                                prep::real_text(thetas[j]));
    }
    write_marker_run(dir, mc.prepared, par);
    if (!ctx.looped.empty()) write_looped_note(dir, ctx.looped, mc.looped_kept);
    if (ctx.beyond_capacity) write_capacity_note(dir, mc.prepared);
    runs.push_back(run_one(dir));
    dirs.push_back(dir);
    const RunResult& r = runs.back();
    if (r.status == EXIT_OUTPUT_ERROR) throw std::runtime_error(r.detail);
    if (j == 0 && r.status == EXIT_OK) tolerance = read_maxpar((dir / MAXPAR_FILE).string()).EPSF;
    // Keep the highest pass-2 ln L among complete runs.
    const RunResult& b = runs[best];
    if (j > 0 && r.status == EXIT_OK && (b.status != EXIT_OK || r.pass[1].FMAX > b.pass[1].FMAX)) best = j;
    const RunResult& now = runs[best];
    if (now.status == EXIT_OK && !(now.pass[1].FMAX < now.pass[0].FMAX - tolerance)) break;
  }
  PathResult pr;
  pr.starts = static_cast<int>(runs.size());
  const RunResult& r = runs[best];
  pr.run = r;
  if (r.status == EXIT_OK) {
    const bool limit = r.pass[0].end == SearchEnd::IterationLimit || r.pass[1].end == SearchEnd::IterationLimit;
    if (limit) {
      pr.status = "maximum-not-found";
      pr.reason = std::string("the search of pass ") + (r.pass[0].end == SearchEnd::IterationLimit ? "1" : "2") +
                  " reached the iteration limit MAXIT";
    } else if (r.pass[1].FMAX < r.pass[0].FMAX - tolerance) {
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
  if (runs.size() > 1 && r.status == EXIT_OK)
    pr.reason = join({pr.reason, "best of " + std::to_string(runs.size()) + " starts: theta from " +
                                     prep::real_text(thetas[best])},
                     "; ");
  for (std::size_t j = 0; j < dirs.size(); ++j) {
    if (j == best && s.keep_runs) {
      const fs::path target = *s.keep_runs / mc.planned->run_name;
      remove_directory(target);
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      fs::rename(dirs[j], target, ec);
      if (ec) {
        fs::copy(dirs[j], target, fs::copy_options::recursive, ec);
        if (ec) throw std::runtime_error("cannot write the run directory " + target.string() + ": " + ec.message());
      }
    }
    remove_directory(dirs[j]);
  }
  return pr;
}

}  // namespace mglink::scan
