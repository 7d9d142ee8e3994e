/*
 * Turns a trait-only run's result into the markers' trait model, keeping t's start values when the
 * fit failed.
 */
#include "scan/context.hpp"

#include <stdexcept>

#include "core/errors.hpp"

namespace mglink::scan {

TraitModel trait_model_of(const RunResult& r, TraitModel t) {
  if (r.status == EXIT_OUTPUT_ERROR) throw std::runtime_error(r.detail);
  // Any other failure, or no completed pass, keeps t unfitted; the note quotes detail, else
  // console.
  if (r.status != EXIT_OK || r.passes < 1) {
    t.note = "the trait model could not be fitted (" + (r.detail.empty() ? r.console : r.detail) +
             "); every marker starts from mglink-prep's start values";
    return t;
  }
  t.fitted = true;
  t.X = r.pass[0].X;
  t.lnL = r.pass[0].FMAX;
  if (r.pass[0].end == SearchEnd::IterationLimit)
    t.note = "the fit of the trait model reached the iteration limit (MAXIMUM NOT FOUND); its point is used all the same";
  return t;
}

}  // namespace mglink::scan
