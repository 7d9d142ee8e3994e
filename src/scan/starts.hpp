// A marker's runs from its theta starts, whatever the likelihood path.
//
// Each marker's par.inp starts from the fitted trait model, with theta at
// the first of the theta starts (0.25); when pass 2 ends below pass 1, the
// marker is run again from each further theta start (0.05, 0.45) and the
// run with the highest pass-2 ln L is kept.  With prep starts (--starts
// prep) a marker is the one run of mglink-prep's own par.inp.  A held trait
// model is written into par.inp as parameters held at their values (flag 0),
// so that the run directory holds it.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "scan/context.hpp"

namespace mglink::scan {

// par.inp of a marker: mglink-prep's steps and bounds, start values from the
// fitted trait model (each written so that it reads back exactly) and theta
// at `theta`; mglink-prep's own par.inp when the model is not fitted.  A
// held model's parameters are flagged 0, their bounds widened to hold them.
std::string marker_par_text(const TraitModel& trait, const prep::StartValues& marker_start,
                            double theta, const std::string& title);

// One run of a marker in its run directory (written for it before).
using RunOne = std::function<RunResult(const std::filesystem::path& dir)>;

// The runs of a marker from each theta start (as above), each made by
// `run_one` in a run directory written for it (under settings.scratch;
// `worker` keeps the workers' apart), and the chosen one, moved to
// keep_runs/<run_name> when asked.  Throws std::runtime_error when a run
// directory cannot be written.
PathResult analyse_starts(const ScanContext& ctx, const MarkerCase& mc, int worker, const RunOne& run_one);

}  // namespace mglink::scan
