/*
 * Runs a marker's general path: every observed allele is coded (full_coding, or five_allele_coding
 * for the prepared five), the laid-out families and the kept looped families are joined into one
 * pedigree and marker, and run_exact makes the two passes over that likelihood in a run directory
 * whose PAR, TASK and MAXPAR files it reads, writing sigma.DAT and the result file back.
 * PassSearch builds its likelihood on its first call only, so every later search again of the
 * marker reuses one evaluator. fit_trait_general runs the same steps on an untyped one-allele
 * marker to fit the trait alone.
 */
#include "scan/exact.hpp"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "io/message_file.hpp"
#include "pedigree_likelihood/evaluator.hpp"
#include "pedigree_likelihood/family_table.hpp"
#include "kallele/from_state.hpp"
#include "maximiser/methgi.hpp"
#include "kallele/trait_terms.hpp"
#include "kallele/two_pass.hpp"
#include "scan/starts.hpp"
#include "core/console.hpp"
#include "run/control_files.hpp"
#include "core/errors.hpp"
#include "core/model_state.hpp"
#include "run/output_files.hpp"
#include "run/pass_output.hpp"
#include "run/search_warning.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

namespace {

// A plain cast with no check: a negative index wraps to a huge value.
std::size_t idx(long i) { return static_cast<std::size_t>(i); }

// The families of a prepared marker with their trait values, as the run
// directory's IWAY.DAT and trait.dat list them (trait.dat's values read back
// to the same numbers), without reading the files back: a study beyond
// mglink's capacities has no model state to read them into.
pedlik::Pedigree structure_of(const prep::Prepared& pr) {
  const prep::IwayData& L = pr.layout;
  pedlik::Pedigree ped;
  for (int f = 0; f < L.nfam(); ++f) {
    pedlik::Family fam;
    // famoff has nfam()+1 entries, so consecutive entries bound each family; famoff {0,4,9} gives
    // sizes 4 and 5.
    fam.size = L.famoff[idx(f + 1)] - L.famoff[idx(f)];
    // nucoff bounds family f's nuclear families in the same way, and memoff bounds nuclear family
    // j's entries in member.
    for (int j = L.nucoff[idx(f)]; j < L.nucoff[idx(f + 1)]; ++j) {
      pedlik::NuclearFamily nf;
      for (int i = L.memoff[idx(j)]; i < L.memoff[idx(j + 1)]; ++i) nf.members.push_back(L.member[idx(i)]);
      nf.connector = L.iconn[idx(j)];
      fam.nuclear.push_back(nf);
    }
    // A missing trait value becomes -999.0, the value the likelihood reads as unknown.
    for (const prep::Person& p : pr.ped.families[idx(f)].people) ped.trait.push_back(p.trait_missing ? -999.0 : p.trait);
    // The trait values pushed here and marker_of's alleles are per prepared person, so they line
    // up with the layout only when the two counts agree.
    if (static_cast<int>(pr.ped.families[idx(f)].people.size()) != fam.size)
      throw std::logic_error("family " + pr.ped.families[idx(f)].id + " has other members in its layout");
    ped.families.push_back(fam);
  }
  return ped;
}

// The marker in the order of IWAY.DAT: individual w of family f is person
// w of the prepared family f; individuals mglink-prep added are untyped.
pedlik::Marker marker_of(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                          const std::vector<std::uint8_t>& typed1) {
  pedlik::Marker mk;
  // K is the number of frequencies, not fc.K: frequencies_of can append one more allele for given
  // frequencies of unseen labels.
  mk.K = static_cast<int>(fc.frequency.size());
  mk.frequency = fc.frequency;
  for (const prep::Family& fam : mc.prepared.ped.families)
    for (const prep::Person& p : fam.people) {
      // People mglink-prep added have no study individual; -1 makes them untyped, and the
      // short-circuit below keeps idx(-1) from being read.
      const long i = p.added ? -1 : person_of_line(ctx.view, p.line);
      const bool typed = i >= 0 && typed1[idx(i)] != 0;
      if (!typed || fc.allele1[idx(i)] == 0) {
        mk.alleles.push_back({0, 0});
      } else {
        mk.alleles.push_back({fc.allele1[idx(i)], fc.allele2[idx(i)]});
      }
      // allowed gets one entry per individual only for a phenotype-coded marker, an empty set for
      // the untyped.
      if (!fc.sets.empty()) mk.allowed.push_back(typed ? fc.sets[idx(i)] : std::vector<std::array<int, 2>>{});
    }
  return mk;
}

std::string number(double v) {
  std::ostringstream o;
  // Fifteen significant digits, so a value in the reason text shows almost all of its precision.
  o.precision(15);
  o << v;
  return o.str();
}

// Why the start values of a pass give no usable likelihood.
std::string unusable_reason(const kallele::TwoPassResult& r, const ModelState& st,
                            const MarkerCase& mc, const LoopedFamilies& looped) {
  // The pass that failed is the one after those completed: no pass completed means pass 1, the
  // null hypothesis.
  const int pass = r.passes + 1;
  std::string head = "pass " + std::to_string(pass) + " (" +
                     (pass == 1 ? "null hypothesis" : "alternative hypothesis") +
                     "): the start values give no usable likelihood with every allele kept: ";
  if (r.rejection.kind == Rejection::Kind::Bounds) {
    const int i = r.rejection.param;
    return head + "parameter " + std::to_string(i) + " = " + number(st.OPTPAR1.X(i)) +
           " is on or outside its bounds " + number(st.OPTPAR1.XLOW(i)) + " and " +
           number(st.OPTPAR1.XUPP(i));
  }
  if (r.rejection.kind == Rejection::Kind::Family) {
    // Families are numbered from 1 over the laid-out ones, then the kept looped ones: with 3 laid
    // out, f = 5 is looped_kept[1].
    const int f = r.rejection.family;
    const int laid_out = static_cast<int>(mc.prepared.ped.families.size());
    std::string id = std::to_string(f);
    // A number outside both ranges is reported as the bare number.
    if (f >= 1 && f <= laid_out)
      id = mc.prepared.ped.families[idx(f - 1)].id;
    else if (f > laid_out && f - laid_out <= static_cast<int>(mc.looped_kept.size()))
      id = looped.ids[mc.looped_kept[idx(f - laid_out - 1)]];
    return head + "family " + id + " has likelihood zero at these values";
  }
  return head + "the log-likelihood is at or below -1e17";
}

// Families `kept` of the looped families, with their members' trait values
// and `alleles` (every looped member's) and genotype sets (`sets`, empty
// for a marker without), after those of ped and mk.
void append_looped(const LoopedFamilies& lf, const std::vector<std::size_t>& kept,
                   const std::vector<std::array<int, 2>>& alleles,
                   const std::vector<std::vector<std::array<int, 2>>>& sets, pedlik::Pedigree& ped,
                   pedlik::Marker& mk) {
  // first holds prefix sums of the looped family sizes, the index of each family's first member in
  // lf.trait, alleles and sets: sizes {3, 5} give {0, 3, 8, ...}.
  std::vector<long> first(lf.families.size() + 1, 0);
  for (std::size_t f = 0; f < lf.families.size(); ++f) first[f + 1] = first[f] + lf.families[f].size;
  // Pads allowed with empty sets for the laid-out individuals, so allowed stays aligned with
  // alleles when the looped members' sets follow.
  if (!sets.empty()) mk.allowed.resize(mk.alleles.size());
  for (std::size_t f : kept) {
    ped.families.push_back(lf.families[f]);
    for (long i = first[f]; i < first[f + 1]; ++i) {
      ped.trait.push_back(lf.trait[idx(i)]);
      // No looped alleles given: every looped member is untyped.
      mk.alleles.push_back(alleles.empty() ? std::array<int, 2>{0, 0} : alleles[idx(i)]);
      if (!sets.empty()) mk.allowed.push_back(sets[idx(i)]);
    }
  }
}

}  // namespace

// Lists, for each individual of the general likelihood, its study index: the laid-out people in
// IWAY.DAT order (-1 for those mglink-prep added), then each kept looped family's members, the
// same order general_study builds its pedigree in.
std::vector<long> likelihood_order(const ScanContext& ctx, const MarkerCase& mc) {
  std::vector<long> order;
  for (const prep::Family& fam : mc.prepared.ped.families)
    for (const prep::Person& p : fam.people) order.push_back(p.added ? -1 : person_of_line(ctx.view, p.line));
  const LoopedFamilies& lf = ctx.looped;
  std::vector<long> first(lf.families.size() + 1, 0);
  for (std::size_t f = 0; f < lf.families.size(); ++f) first[f + 1] = first[f] + lf.families[f].size;
  for (std::size_t f : mc.looped_kept)
    for (long i = first[f]; i < first[f + 1]; ++i) order.push_back(lf.person[idx(i)]);
  return order;
}

// Copies the trait model's further parameters into the terms the general runs load as parameters
// 7.., each flagged free (1) or, when the model is held, fixed (0).
GeneralTerms marker_terms(const ScanContext& ctx) {
  GeneralTerms g;
  g.active = ctx.settings.trait.general();
  g.transform = ctx.trait.transform;
  const TraitModel& t = ctx.trait;
  for (std::size_t j = 0; j < t.beta.size(); ++j) {
    g.start.push_back(t.beta[j]);
    g.step.push_back(t.beta_step[j]);
    g.low.push_back(t.beta_low[j]);
    g.high.push_back(t.beta_high[j]);
    g.flag.push_back(t.held ? 0 : 1);
  }
  return g;
}

// Adds each given frequency to the coded allele of the same label; a label the marker lacks, or
// one not observed (code 0), goes to extra, and repeated labels add up.
void given_weights(const MarkerData& m, const std::vector<int>& code, const GivenFrequencies& given,
                   std::vector<double>& w, double& extra) {
  for (std::size_t g = 0; g < given.labels.size(); ++g) {
    const auto it = std::find(m.labels.begin(), m.labels.end(), given.labels[g]);
    const std::size_t k = static_cast<std::size_t>(it - m.labels.begin());
    if (it != m.labels.end() && code[k] > 0)
      w[idx(code[k] - 1)] += given.freq[g];
    else
      extra += given.freq[g];
  }
}

// Normalises the weights and extra to frequencies, extra as one more allele when positive: w {2,
// 1}, extra 1 give {0.5, 0.25, 0.25}.
std::vector<double> frequencies_of(const std::vector<double>& w, double extra) {
  double total = extra;
  for (double v : w) total += v;
  std::vector<double> f;
  for (double v : w) f.push_back(v / total);
  if (extra > 0) f.push_back(extra / total);
  return f;
}

// Codes every allele observed among the included individuals 1..K, in the order count_alleles
// reports them; labels never observed keep code 0.
FullCoding full_coding(const MarkerData& m, const std::vector<Individual>& people,
                       const std::vector<std::size_t>& included, FreqSource source,
                       const GivenFrequencies* given) {
  FullCoding fc;
  const std::size_t nl = m.labels.size();
  const AlleleCounts counts = count_alleles(m, people, included);
  const std::vector<std::size_t>& observed = counts.observed;
  fc.K = static_cast<int>(observed.size());
  fc.code.assign(nl, 0);
  for (std::size_t j = 0; j < observed.size(); ++j) fc.code[observed[j]] = static_cast<int>(j + 1);

  fc.allele1.assign(people.size(), 0);
  fc.allele2.assign(people.size(), 0);
  for (std::size_t i : included) {
    // A first allele of 0 marks the individual untyped; the other values are 1-based label
    // indices, hence the - 1u.
    if (m.a1[i] == 0) continue;
    const int x = fc.code[m.a1[i] - 1u], y = fc.code[m.a2[i] - 1u];
    // Each genotype is stored with the smaller code first.
    fc.allele1[i] = static_cast<std::uint16_t>(std::min(x, y));
    fc.allele2[i] = static_cast<std::uint16_t>(std::max(x, y));
  }

  std::vector<double> w(observed.size(), 0.0);
  double extra = 0.0;
  if (source == FreqSource::given && given != nullptr) {
    given_weights(m, fc.code, *given, w, extra);
  } else {
    // Founders' counts are used only when the founders carry at least one counted allele;
    // otherwise the counts over everyone.
    const bool founders = source == FreqSource::founders && counts.founder_alleles > 0;
    const std::vector<double>& count = founders ? counts.founder : counts.all;
    for (std::size_t j = 0; j < observed.size(); ++j) {
      const double c = count[observed[j]];
      // An allele observed but not counted in the chosen source gets half a count, so its
      // frequency is never zero: counts {4, 0} give w {4, 0.5}.
      w[j] = c > 0 ? c : 0.5;  // seen, but not among the counted alleles
    }
  }
  fc.frequency = frequencies_of(w, extra);
  return fc;
}

// Returns the id of the first laid-out family in which some member's range in the family table
// with every allele kept is empty (last equals first), or "" when there is none; looped families
// are not checked.
std::string exact_mendel_family(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                                const std::vector<std::uint8_t>& typed1) {
  const pedlik::Pedigree ped = structure_of(mc.prepared);
  const pedlik::Marker mk = marker_of(ctx, mc, fc, typed1);
  // Offset of the family's first individual in the marker's allele list, advanced by each family's
  // size.
  long first = 0;
  for (std::size_t f = 0; f < ped.families.size(); ++f) {
    const pedlik::Family& fam = ped.families[f];
    const pedlik::FamilyTable t = pedlik::build_family_table(fam, first, mk, true);
    for (int e = 1; e <= fam.size; ++e)
      if (t.last(e) == t.first(e)) return mc.prepared.ped.families[f].id;
    first += fam.size;
  }
  return "";
}

namespace {

// The study of the general path's likelihood for a marker: the families
// laid out and the looped ones, the marker, the trait data of the model's
// further terms.
struct GeneralStudy {
  pedlik::Pedigree ped;
  pedlik::Marker mk;
  pedlik::TraitData data;
};

GeneralStudy general_study(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                           const std::vector<std::uint8_t>& typed1, const GeneralTerms& terms) {
  GeneralStudy g;
  // Set first, so a study whose families are all looped still has the marker's frequencies;
  // marker_of replaces them otherwise.
  g.mk.K = static_cast<int>(fc.frequency.size());
  g.mk.frequency = fc.frequency;
  if (!mc.prepared.ped.families.empty()) {
    g.ped = structure_of(mc.prepared);
    g.mk = marker_of(ctx, mc, fc, typed1);
    if (g.mk.alleles.size() != g.ped.trait.size())
      throw std::logic_error("the prepared pedigree and its layout list different numbers of individuals");
  }
  // The looped families, after those laid out, as graphs.
  append_looped(ctx.looped, mc.looped_kept, mc.looped_alleles, mc.looped_sets, g.ped, g.mk);
  // With the trait model's further terms, the values used are set at each
  // evaluation; the others are unknown.
  if (terms.active) {
    // The trait data follow likelihood_order, the same individuals in the same order as the
    // pedigree built above.
    g.data = gather(ctx.trait_data, likelihood_order(ctx, mc));
    if (g.data.y.size() != g.ped.trait.size())
      throw std::logic_error("the likelihood's individuals and the trait data differ in number");
    // The values kept in ped.trait only mark who is used (0.0) and who is unknown (-999.0).
    for (std::size_t k = 0; k < g.ped.trait.size(); ++k) g.ped.trait[k] = g.data.used[k] != 0 ? 0.0 : -999.0;
  }
  return g;
}

// Parameters 7.. of the general model, after read_par: the further terms.
int load_terms(ModelState& s, const GeneralTerms& terms) {
  // Returns the number of free further parameters; with no active terms it returns 0 and leaves
  // NPAR as read_par left it.
  int nest = 0;
  if (!terms.active) return 0;
  for (std::size_t k = 0; k < terms.start.size(); ++k) {
    const int i = 7 + static_cast<int>(k);
    // Each further parameter is linked to itself, so none is tied to another.
    s.OPTPAR2.LINK(i) = i;
    s.OPTPAR1.IFREE(i) = terms.flag[k];
    s.OPTPAR1.X(i) = terms.start[k];
    s.OPTPAR1.STEP(i) = terms.step[k];
    s.OPTPAR1.XLOW(i) = terms.low[k];
    s.OPTPAR1.XUPP(i) = terms.high[k];
    nest += terms.flag[k];
  }
  // Every further parameter, free or held, counts in NPAR.
  s.IMAX.NPAR = 6 + static_cast<int>(terms.start.size());
  return nest;
}

}  // namespace

// Uses the genotypes mglink-prep already lumped to five alleles and its start frequencies; code
// and sets stay empty.
FullCoding five_allele_coding(const MarkerCase& mc) {
  FullCoding fc;
  fc.K = 5;
  fc.allele1.assign(mc.a1.begin(), mc.a1.end());
  fc.allele2.assign(mc.a2.begin(), mc.a2.end());
  for (std::size_t i = 0; i < fc.allele1.size(); ++i)
    if (fc.allele1[i] > fc.allele2[i]) std::swap(fc.allele1[i], fc.allele2[i]);
  fc.frequency.assign(mc.prepared.start.marker_freq.begin(), mc.prepared.start.marker_freq.end());
  return fc;
}

// The marker's general likelihood for searches again: built at the first
// search, it serves every later one of the marker (restarts, the LOD curve).
struct PassSearch::Built {
  // Declared before ev and objective, so g is built first and they can refer to its pedigree,
  // marker and trait data; reordering the members would bind them to unbuilt objects.
  GeneralStudy g;
  pedlik::Evaluator ev;
  kallele::TraitObjective objective;
  Built(GeneralStudy study, const GeneralTerms& terms)
      : g(std::move(study)), ev(g.ped, g.mk), objective(ev, g.data, terms.transform, terms.lambda_parameter) {}
};

PassSearch::PassSearch(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                       const std::vector<std::uint8_t>& typed1, GeneralTerms terms)
    : ctx_(ctx), mc_(mc), fc_(fc), typed1_(typed1), terms_(std::move(terms)) {}

PassSearch::~PassSearch() = default;

PassResult PassSearch::operator()(const fs::path& dir, const PassResult& end, bool hold_theta) {
  // Built only on the first call; later calls reuse the same evaluator and objective.
  if (!built_) built_ = std::make_unique<Built>(general_study(ctx_, mc_, fc_, typed1_, terms_), terms_);
  Built& b = *built_;
  const GeneralTerms& terms = terms_;
  const std::unique_ptr<ModelState> st = make_model_state();
  // NPAR is reset to 6 before read_par, and load_terms then adds the further parameters.
  st->IMAX.NPAR = 6;
  // The pass-2 flags, steps and bounds come from the PAR file; the start point is then taken from
  // end.
  int nest = read_par(*st, 2, (dir / PAR_FILE).string());
  nest += load_terms(*st, terms);
  for (int i = 1; i <= 6; ++i) st->OPTPAR1.X(i) = end.X[static_cast<std::size_t>(i)];
  // Fixing theta (parameter 5) removes it from the free count, but only when the PAR file left it
  // free.
  if (hold_theta && st->OPTPAR1.IFREE(5) != 0) {
    st->OPTPAR1.IFREE(5) = 0;
    nest -= 1;
  }
  // Further values are copied only as far as this state has parameters.
  for (std::size_t k = 0; k < end.extra.size() && 7 + static_cast<int>(k) <= st->IMAX.NPAR; ++k)
    st->OPTPAR1.X(7 + static_cast<int>(k)) = end.extra[k];
  const auto fcn = [&](double& LH) {
    if (terms.active) b.objective(*st, LH);
    else kallele::GENMMP_K(*st, b.ev, LH);
  };
  PassResult r;
  r.NEST = nest;
  // The start is always evaluated; the search runs only with a free parameter and a start above
  // UNUSABLE, else FMAX is FINIT and end, ITER and NFUN keep their defaults.
  fcn(r.FINIT);
  st->OPTPAR1.FMAX = r.FINIT;
  if (nest > 0 && r.FINIT > UNUSABLE) {
    std::ostringstream out;
    std::istringstream in;
    // The console's output is kept in a string stream and dropped; messages go to their own file
    // in dir.
    Console con(out, in);
    MessageFile messages((dir / "search-again-messages.txt").string());
    r.end = METHGI(st->OPTPAR1, con, messages, st->IMAX.NPAR, read_maxpar((dir / MAXPAR_FILE).string()), fcn);
    r.ITER = st->OPTPAR1.ITER;
    r.NFUN = st->OPTPAR1.NFUN;
  }
  r.FMAX = st->OPTPAR1.FMAX;
  for (int i = 1; i <= 6; ++i) r.X[static_cast<std::size_t>(i)] = st->OPTPAR1.X(i);
  // The further parameters' end values, which a later search again or restart starts from.
  for (int i = 7; i <= st->IMAX.NPAR; ++i) r.extra.push_back(st->OPTPAR1.X(i));
  return r;
}

RunResult run_exact(const fs::path& dir, const ScanContext& ctx, const MarkerCase& mc,
                    const FullCoding& fc, const std::vector<std::uint8_t>& typed1, const GeneralTerms& terms) {
  const std::unique_ptr<ModelState> st = make_model_state();
  st->IMAX.NPAR = 6;
  const std::string par = (dir / PAR_FILE).string();
  const TaskNames task = read_task((dir / TASK_FILE).string());
  // Only the pass-1 parameters are read here; load reads each pass's own, further terms included,
  // for run_two_passes.
  read_par(*st, 1, par);
  GeneralStudy g = general_study(ctx, mc, fc, typed1, terms);
  pedlik::Pedigree& ped = g.ped;
  pedlik::Marker& mk = g.mk;
  pedlik::TraitData& data = g.data;
  pedlik::Evaluator ev(ped, mk);
  kallele::TraitObjective objective(ev, data, terms.transform, terms.lambda_parameter);

  std::ostringstream out;
  std::istringstream in;
  Console con(out, in);
  MessageFile messages((dir / MESSAGE_FILE).string());
  const auto load = [&par, &terms](ModelState& s, int pass) { return read_par(s, pass, par) + load_terms(s, terms); };
  const SearchSettings settings = read_maxpar((dir / MAXPAR_FILE).string());
  // With active terms the objective adds the further terms to the evaluator; otherwise the
  // evaluator alone is maximised.
  const kallele::TwoPassResult t =
      terms.active ? kallele::run_two_passes(*st, objective, settings, load, con, messages)
                   : kallele::run_two_passes(*st, ev, settings, load, con, messages);
  // sigma.DAT and the result file, as mglink writes them for its passes.
  {
    OutputFile result((dir / task.RESULTFILE).string());
    OutputFile sigma((dir / SIGMA_FILE).string());
    for (int p = 0; p < t.passes; ++p) {
      // A sigma block is written only for a pass with free parameters.
      if (t.pass[static_cast<std::size_t>(p)].NEST > 0)
        sigma.lines(sigma_block(p + 1, t.searched[static_cast<std::size_t>(p)], 6));
      if (p == 0) result.line(null_result_line(t.pass[0].FMAX));
      else result.lines(alternative_result_lines(t.pass[1].X[5], t.pass[1].FMAX, t.pass[0].FMAX));
    }
    sigma.close();
    result.close();
  }
  RunResult r;
  r.passes = t.passes;
  r.pass = t.pass;
  // An unusable start sets that status with the reason of the pass that failed; otherwise the
  // status is OK, with the below-null warning only when pass 2 searched.
  if (t.unusable_start) {
    r.status = EXIT_UNUSABLE_START;
    r.detail = unusable_reason(t, *st, mc, ctx.looped);
  } else {
    r.status = EXIT_OK;
    if (t.pass[1].NEST > 0) r.warning = below_null_warning(t.pass[0].FMAX, t.pass[1].FMAX);
  }
  return r;
}

namespace {

// run_exact, with a run that stops (files it cannot read, a study the
// likelihood refuses) turned into the RunResult of that stop.
RunResult run_exact_caught(const fs::path& dir, const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                           const std::vector<std::uint8_t>& typed1, const GeneralTerms& terms) {
  // Exceptions other than these two propagate to the caller.
  RunResult r;
  try {
    r = run_exact(dir, ctx, mc, fc, typed1, terms);
  } catch (const RunStop& stop) {
    r.status = stop.status();
    r.console = stop.console();
    r.detail = stop.detail();
  } catch (const std::invalid_argument& e) {
    r.status = EXIT_INPUT_ERROR;
    r.detail = e.what();
  }
  return r;
}

}  // namespace

RunResult fit_trait_general(const ScanContext& ctx, const prep::Prepared& study, const prep::StartValues& start,
                            const GeneralTerms& terms, const fs::path& dir) {
  std::error_code ec;
  // The directory is cleared before and after the run; errors of removal are ignored through ec.
  fs::remove_all(dir, ec);
  // A marker of one allele that nobody is typed for: the trait's likelihood.
  MarkerCase mc;
  mc.prepared = study;
  mc.prepared.start = start;
  mc.name = "(the trait model)";
  FullCoding fc;
  fc.K = 1;
  fc.frequency = {1.0};
  fc.allele1.assign(ctx.view.study->people.size(), 0);
  fc.allele2 = fc.allele1;
  const std::vector<std::uint8_t> typed1(fc.allele1.size(), 0);
  // Every looped member is untyped, and check_looped keeps the looped families whose one-allele
  // likelihood fits the cost limit.
  mc.looped_alleles.assign(ctx.looped.person.size(), {0, 0});
  mc.looped_kept = check_looped(ctx.looped, 1, fc.frequency, mc.looped_alleles, ctx.settings.max_family_cost).kept;
  // The run directory gets the study's files and a PAR file from start, which run_exact then
  // reads.
  write_marker_run(dir, mc.prepared, prep::par_text(start, "mglink-scan: the trait model (no marker information)"));
  if (!ctx.looped.empty()) write_looped_note(dir, ctx.looped, mc.looped_kept);
  const RunResult r = run_exact_caught(dir, ctx, mc, fc, typed1, terms);
  fs::remove_all(dir, ec);
  return r;
}

TraitModel fit_trait_model_general(const ScanContext& ctx, const prep::Prepared& study, const fs::path& dir) {
  TraitModel t;
  t.start = ctx.trait.start;
  // Empty GeneralTerms are inactive, so this fit has only the six parameters; the result is laid
  // over the study's start values.
  return trait_model_of(fit_trait_general(ctx, study, t.start, GeneralTerms{}, dir), t);
}

void write_model_note(const fs::path& dir, const ScanContext& ctx) {
  const TraitSettings& s = ctx.settings.trait;
  const TraitModel& t = ctx.trait;
  std::ostringstream o;
  // Seventeen significant digits, so every number in MODEL.txt reads back as the same double.
  o.precision(17);
  o << "The trait model of this run: the general path of mglink-scan, with terms mglink's files cannot hold.\n"
    << "The likelihood is that of the measured trait: the normal model of the adjusted, transformed values\n"
    << "  T(y + shift) - sum_j beta_j (x_j - mean_j)\n"
    << "plus the log-Jacobian sum ln |T'(y + shift)| over the " << ctx.trait_data.n_used << " individuals used.\n"
    << "transformation: " << transform_text(s) << ", shift " << s.transform.shift;
  if (s.boxcox()) o << ", lambda " << t.transform.lambda;
  o << "\ntrait model: " << (s.choice == ModelChoice::joint ? "joint (estimated with theta)"
                            : s.choice == ModelChoice::held ? "held at the fit of the trait alone"
                                                            : "held at the values of " + s.model_file)
    << "\n";
  for (std::size_t j = 0; j < s.covariates.size(); ++j)
    o << "parameter " << 7 + j << ": beta_" << s.covariates[j] << " (covariate mean " << ctx.trait_data.xbar[j]
      << "): start " << t.beta[j] << ", step " << t.beta_step[j] << ", bounds " << t.beta_low[j] << " "
      << t.beta_high[j] << (t.held ? ", held" : ", estimated") << "\n";
  OutputFile note((dir / "MODEL.txt").string());
  std::istringstream lines(o.str());
  // The text is written line by line through OutputFile.
  for (std::string line; std::getline(lines, line);) note.line(line);
  note.close();
}

PathResult analyse_exact(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                         const std::vector<std::uint8_t>& typed1, int worker) {
  // One PassSearch per marker, so every search again over all of its starts shares one built
  // likelihood.
  const GeneralTerms terms = marker_terms(ctx);
  PassSearch search(ctx, mc, fc, typed1, terms);
  const SearchAgain again = [&search](const fs::path& dir, const PassResult& from, bool hold_theta) {
    return search(dir, from, hold_theta);
  };
  return analyse_starts(ctx, mc, worker, again, [&](const fs::path& dir, const RunStart& start) {
    if (terms.active) write_model_note(dir, ctx);
    // A restart takes the further parameters from the earlier end point.
    GeneralTerms t = terms;
    // A further start is taken from the earlier end only when that parameter is free and the end
    // lies strictly inside its bounds; otherwise the trait model's start stays.
    if (start.from != nullptr)
      for (std::size_t k = 0; k < t.start.size() && k < start.from->extra.size(); ++k)
        if (t.flag[k] != 0 && t.low[k] < start.from->extra[k] && start.from->extra[k] < t.high[k])
          t.start[k] = start.from->extra[k];
    return run_exact_caught(dir, ctx, mc, fc, typed1, t);
  });
}

}  // namespace mglink::scan
