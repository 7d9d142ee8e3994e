/*
 * Runs pass 1 then pass 2 on one state. Each pass resets NPAR to the six model parameters, loads
 * its parameters and evaluates the objective at the start values. When anything is estimated, it
 * searches with METHGI from that start. An estimated pass with an unusable start returns at once
 * with that pass's figures. After both passes, the two FMAX values give the statistic and LOD.
 */
#include "kallele/two_pass.hpp"

#include "kallele/from_state.hpp"
#include "run/pass_output.hpp"

namespace mglink::kallele {

namespace {

constexpr int32 NPAR_MODEL = 6;

void keep_pass(const ModelState& st, PassResult& r) {
  r.FMAX = st.OPTPAR1.FMAX;
  for (int i = 1; i <= 6; ++i) r.X[static_cast<std::size_t>(i)] = st.OPTPAR1.X(i);
  // Cleared first, so with NPAR 6 the extra values stay empty.
  r.extra.clear();
  for (int i = 7; i <= st.IMAX.NPAR; ++i) r.extra.push_back(st.OPTPAR1.X(i));
}

}  // namespace

TwoPassResult run_two_passes(ModelState& st, Evaluator& ev, const SearchSettings& settings,
                             const PassParameters& load_pass, Console& con,
                             MessageFile& messages) {
  return run_two_passes(st, [&ev](ModelState& s, double& LH) { GENMMP_K(s, ev, LH); }, settings, load_pass, con,
                        messages);
}

TwoPassResult run_two_passes(ModelState& st, const PassObjective& objective, const SearchSettings& settings,
                             const PassParameters& load_pass, Console& con, MessageFile& messages) {
  TwoPassResult out;
  for (int IPASS = 1; IPASS <= 2; ++IPASS) {
    PassResult& r = out.pass[static_cast<std::size_t>(IPASS - 1)];
    // Pass 2 starts from six parameters, not pass 1's count; load_pass may raise it.
    st.IMAX.NPAR = NPAR_MODEL;
    r.NEST = load_pass(st, IPASS);
    double FINIT = 0.0;
    objective(st, FINIT);
    r.FINIT = FINIT;
    // The search starts from the start value, and with nothing estimated it is the pass's FMAX.
    st.OPTPAR1.FMAX = FINIT;
    if (r.NEST > 0) {
      if (FINIT <= UNUSABLE) {
        out.unusable_start = true;
        out.rejection = st.rejection;
        keep_pass(st, r);
        return out;
      }
      const Objective fcn = [&st, &objective](double& LH) { objective(st, LH); };
      r.end = METHGI(st.OPTPAR1, con, messages, st.IMAX.NPAR, settings, fcn);
      r.ITER = st.OPTPAR1.ITER;
      r.NFUN = st.OPTPAR1.NFUN;
      out.searched[static_cast<std::size_t>(IPASS - 1)] = st.OPTPAR1;
    }
    keep_pass(st, r);
    out.passes = IPASS;
  }
  // Pass 2's FMAX comes first and pass 1's second.
  const LinkageStatistic s = linkage_statistic(out.pass[1].FMAX, out.pass[0].FMAX);
  out.statistic = s.CHI2;
  out.lod = s.LOD;
  return out;
}

}  // namespace mglink::kallele
