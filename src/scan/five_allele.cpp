/*
 * Fits the trait model and analyses a marker of five alleles or fewer through mglink's evaluator,
 * run directory by run directory. fit_trait_model writes a run of the study whose marker carries
 * no information, runs it and turns its result into the model with trait_model_of.
 * analyse_five_allele gives analyse_starts two things: a runner for each start's directory, and a
 * PassSearch over the general likelihood that searches pass 2 again from a run's end point.
 */
#include "scan/five_allele.hpp"

#include <sstream>
#include <stdexcept>

#include "core/errors.hpp"
#include "scan/exact.hpp"
#include "scan/starts.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

TraitModel fit_trait_model(const prep::Prepared& study, const fs::path& dir, Evaluator& eval) {
  TraitModel t;
  t.start = study.start;
  std::error_code ec;
  // Any earlier directory is cleared first so that write_marker_run starts from nothing; the
  // error_code overload keeps a failed removal from throwing.
  fs::remove_all(dir, ec);
  write_marker_run(dir, study, prep::par_text(study.start, "mglink-scan: the trait model (no marker information)"));
  std::ostringstream out;
  std::istringstream in;
  const RunResult r = run_directory(dir, eval, out, in);
  fs::remove_all(dir, ec);
  return trait_model_of(r, t);
}

PathResult analyse_five_allele(const ScanContext& ctx, const MarkerCase& mc, Evaluator& eval, int worker) {
  // Whether a run's pass 2 has converged is checked with the general
  // likelihood, whose values are mglink's to 1e-12.
  const FullCoding fc = five_allele_coding(mc);
  PassSearch search(ctx, mc, fc, mc.a1, GeneralTerms{});
  const SearchAgain again = [&search](const fs::path& dir, const PassResult& from, bool hold_theta) {
    return search(dir, from, hold_theta);
  };
  return analyse_starts(ctx, mc, worker, again, [&eval](const fs::path& dir, const RunStart&) {
    std::ostringstream out;
    std::istringstream in;
    return run_directory(dir, eval, out, in);
  });
}


}  // namespace mglink::scan
