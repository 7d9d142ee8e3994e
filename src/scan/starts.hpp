// A marker's runs from its starts, whatever the likelihood path.
//
// Each marker's par.inp starts from the fitted trait model, with theta at
// the first of the theta starts (0.25).  The marker is run again from each
// further theta start (0.05, 0.45) while the best run so far may have
// stopped short: pass 2 ends below pass 1, or theta ends exactly where it
// started or at 0.  Then pass 2 of the best run is searched again, with
// its initial steps, from its end point with theta moved one initial step
// (0.05) towards the middle; when that gains more than the maximiser's
// EPSF, the marker is run from where it ended, and so on until a restart
// gains less than EPSF.  The pattern search ends when an iteration gains
// less than EPSF, which on a flat ridge can be far from its top; from a
// point off the ridge its pattern moves carry it further.  A theta that ends within the search's resolution (EPSX
// times its initial step) of the bound 0 or 0.5 is then run once more held
// at the bound, so that the table and the kept run directory say 0 or 0.5,
// not 1e-17.  The run kept is always one run of its directory: mglink, run
// in a kept five-allele directory, writes the table's numbers again.
//
// With prep starts (--starts prep) a marker is the one run of mglink-prep's
// own par.inp.  A held trait model is written into par.inp as parameters
// held at their values (flag 0), so that the run directory holds it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "scan/context.hpp"

namespace mglink::scan {

// Where a run starts: theta, and for a restart the end point of an earlier
// run's pass 2 (X(1..6), and the further parameters of the general path),
// theta held at `theta` when `hold_theta`.
struct RunStart {
  double theta = 0.25;
  const PassResult* from = nullptr;
  bool hold_theta = false;
  double step_scale = 1.0;  // the steps of par.inp times this (a run from a point already converged)
};

// par.inp of a marker's run from `start`: mglink-prep's steps (times
// start.step_scale) and bounds; start values from the fitted trait model,
// or for a restart from start.from, each where it lies strictly inside its
// bounds as written (so that it reads back exactly), and theta at
// start.theta (held there with start.hold_theta).  A held model's
// parameters are written at their values, flagged 0; mglink-prep's
// start values where the model is not fitted.
std::string start_par_text(const TraitModel& trait, const prep::StartValues& marker_start, const RunStart& start,
                           const std::string& title);

// One run of a marker in its run directory (written for it before), from
// `start` (the general path takes the further parameters from it).
using RunOne = std::function<RunResult(const std::filesystem::path& dir, const RunStart& start)>;

// Pass 2 of the run of a directory searched again from a point (an end
// point, theta moved) with fresh steps, theta held there when asked
// (exact.hpp: PassSearch).
using SearchAgain =
    std::function<PassResult(const std::filesystem::path& dir, const PassResult& from, bool hold_theta)>;

// The runs of a marker from each theta start (as above), each made by
// `run_one` in a run directory written for it (under settings.scratch;
// `worker` keeps the workers' apart), and the chosen one, moved to
// keep_runs/<run_name> when asked.  Throws std::runtime_error when a run
// directory cannot be written.
PathResult analyse_starts(const ScanContext& ctx, const MarkerCase& mc, int worker, const SearchAgain& again,
                          const RunOne& run_one);

}  // namespace mglink::scan
