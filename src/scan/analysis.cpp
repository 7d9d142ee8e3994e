#include "scan/analysis.hpp"

#include <cmath>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/errors.hpp"
#include "run/control_files.hpp"
#include "run/pass_output.hpp"
#include "scan/exact.hpp"
#include "scan/phenotypes.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

std::vector<std::string> model_columns(const TraitSettings& s, bool curve) {
  return model_column_names(s.covariates, s.boxcox(), curve);
}

double one_sided_pvalue(double chi2) {
  if (!(chi2 > 0)) return 1.0;
  return 0.5 * std::erfc(std::sqrt(chi2 / 2.0));
}


namespace {

// The row's leading fields.
Row row_head(const ScanContext& ctx, const PlannedMarker& pm) {
  Row r;
  r.model.assign(model_columns(ctx.settings.trait, !ctx.settings.lod_thetas.empty()).size(), "");
  r[COL_CHR] = pm.chr;
  r[COL_MARKER] = ctx.view.study->markers[pm.index].name;
  r[COL_POS] = pm.pos;
  return r;
}

std::string join(const std::vector<std::string>& parts, const char* sep) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : sep) + p;
  return s;
}

// "1=112 2=116 ..." for a recoded marker.
std::string code_table(const MarkerData& m, const RecodedMarker& rec) {
  std::map<int, std::vector<std::string>> by_code;
  for (std::size_t k = 0; k < m.labels.size(); ++k)
    if (rec.code[k] > 0) by_code[rec.code[k]].push_back(m.labels[k]);
  std::string s;
  for (const auto& [code, labels] : by_code)
  {
    if (!s.empty()) s += ' ';
    s += std::to_string(code);
    s += '=';
    s += join(labels, "+");
  }
  return s;
}

// The study individuals of the nuclear family that a Mendel problem names:
// the individual on its line (a child) with its parents and their children.
std::vector<std::size_t> nuclear_family_of(const PrepView& v, long person) {
  const Individual& c = v.study->people[static_cast<std::size_t>(person)];
  std::vector<std::size_t> out;
  for (std::size_t i : v.people) {
    const Individual& p = v.study->people[i];
    if (p.family != c.family) continue;
    const bool parent = p.id == c.father || p.id == c.mother;
    const bool sib = c.father != "0" && p.father == c.father && p.mother == c.mother;
    if (parent || sib || i == static_cast<std::size_t>(person)) out.push_back(i);
  }
  return out;
}

// The row's fields from what the path found.
void finish_row(const ScanContext& ctx, const MarkerCase& mc, const PathResult& path, Row& row) {
  const ScanSettings& s = ctx.settings;
  row[COL_STARTS] = std::to_string(path.starts);
  row[COL_EVALS] = std::to_string(path.evaluations);
  row[COL_STATUS] = path.status;
  std::vector<std::string> reason = mc.notes;
  if (!path.reason.empty()) reason.insert(reason.begin(), path.reason);
  row[COL_REASON] = join(reason, "; ");
  const RunResult& r = *path.run;
  if (r.passes >= 1) {
    // The null hypothesis's estimates, after those of pass 2.
    const PassResult& p1 = r.pass[0];
    const std::size_t J = s.trait.covariates.size(), at = J + (s.trait.boxcox() ? 1 : 0);
    for (int i : {1, 2, 3, 4, 6}) row.model[at + (i == 6 ? 4 : static_cast<std::size_t>(i - 1))] = number_text(p1.X[static_cast<std::size_t>(i)]);
    for (std::size_t j = 0; j < J; ++j) row.model[at + 5 + j] = j < p1.extra.size() ? number_text(p1.extra[j]) : "";
    if (s.trait.boxcox()) row.model[at + 5 + J] = number_text(ctx.trait.transform.lambda);
    row[COL_LNL0] = number_text(r.pass[0].FMAX);
    row[COL_ITER0] = std::to_string(r.pass[0].ITER);
    row[COL_EVALS0] = std::to_string(r.pass[0].NFUN);
  }
  if (r.status == EXIT_OK && r.passes == 2) {
    const PassResult& p2 = r.pass[1];
    const LinkageStatistic st = linkage_statistic(p2.FMAX, r.pass[0].FMAX);
    row[COL_LNL1] = number_text(p2.FMAX);
    row[COL_THETA] = number_text(p2.X[5]);
    row[COL_P] = number_text(p2.X[1]);
    row[COL_MU1] = number_text(p2.X[2]);
    row[COL_MU2] = number_text(p2.X[3]);
    row[COL_MU3] = number_text(p2.X[4]);
    row[COL_VAR] = number_text(p2.X[6]);
    row[COL_CHI2] = number_text(st.CHI2);
    row[COL_LOD] = number_text(st.LOD);
    row[COL_LOG10_LR] = number_text((p2.FMAX - r.pass[0].FMAX) / std::numbers::ln10);
    row[COL_PVALUE] = number_text(one_sided_pvalue(st.CHI2));
    row[COL_ITER1] = std::to_string(p2.ITER);
    row[COL_EVALS1] = std::to_string(p2.NFUN);
    if (!s.lod_thetas.empty() && !path.curve.empty()) {
      row.model[row.model.size() - 2] = number_text(path.theta_low);
      row.model[row.model.size() - 1] = number_text(path.theta_high);
      for (const auto& [theta, lnl] : path.curve)
        row.curve.push_back({theta, lnl, (lnl - r.pass[0].FMAX) / std::numbers::ln10});
    }
    for (std::size_t j = 0; j < s.trait.covariates.size(); ++j)
      row.model[j] = j < p2.extra.size() ? number_text(p2.extra[j]) : "";
    if (s.trait.boxcox()) row.model[s.trait.covariates.size()] = number_text(ctx.trait.transform.lambda);
  }
}


// The looped families' Mendel check and costs for a marker coded as `fc`,
// its individuals typed where `typed` says: "" when every looped family is
// consistent (mc's looped alleles, sets, kept families and cost notes then
// set), else the first family whose genotypes cannot be inherited.
std::string check_looped_case(const ScanContext& ctx, const FullCoding& fc, const std::vector<std::uint8_t>& typed,
                              MarkerCase& mc) {
  if (ctx.looped.empty()) return "";
  mc.looped_alleles = looped_alleles(ctx.looped, fc.allele1, fc.allele2, typed);
  mc.looped_sets = looped_sets(ctx.looped, fc.sets, typed);
  const LoopedCheck lc = check_looped(ctx.looped, static_cast<int>(fc.frequency.size()), fc.frequency,
                                      mc.looped_alleles, ctx.settings.max_family_cost, mc.looped_sets);
  if (!lc.inconsistent.empty()) return lc.inconsistent;
  mc.looped_kept = lc.kept;
  mc.notes.insert(mc.notes.end(), lc.notes.begin(), lc.notes.end());
  return "";
}

// Every member of looped family `fam` untyped: typed (or allele 1) and, when
// given, allele 2 set to 0.
void untype_looped_family(const ScanContext& ctx, const std::string& fam, std::vector<std::uint8_t>& a1,
                          std::vector<std::uint8_t>* a2) {
  const Study& study = *ctx.view.study;
  for (const long i : ctx.looped.person) {
    if (i < 0 || study.people[static_cast<std::size_t>(i)].family != fam) continue;
    a1[static_cast<std::size_t>(i)] = 0;
    if (a2 != nullptr) (*a2)[static_cast<std::size_t>(i)] = 0;
  }
}

// The frequency file's entry for marker `name`, when the frequencies are
// given; nullptr otherwise.
const GivenFrequencies* given_frequencies(const ScanSettings& s, const std::string& name) {
  const GivenFrequencies* given = nullptr;
  if (s.source == FreqSource::given && s.given != nullptr)
    for (const GivenFrequencies& g : *s.given)
      if (g.marker == name) given = &g;
  return given;
}

// The trait's steps and bounds over every family, loops included, for a
// marker on the general path.
void general_trait_starts(const ScanContext& ctx, MarkerCase& mc) {
  const prep::StartValues& all = ctx.trait.start;
  mc.prepared.start.trait_count = all.trait_count;
  mc.prepared.start.trait_mean = all.trait_mean;
  mc.prepared.start.trait_variance = all.trait_variance;
  if (mc.prepared.ped.families.empty()) mc.prepared.start.marker_text = all.marker_text;
}

// A phenotype-coded marker (phenotypes.hpp): always the general path.  The
// families are laid out as for a marker that carries no information (the
// layout depends on the pedigree alone); the Mendel check is the genotype
// elimination over the phenotypes' sets, family by family, and an
// inconsistent family is reported, or with --mendel untype set untyped as a
// whole.
Row analyse_phenotype_marker(const ScanContext& ctx, const PlannedMarker& pm, int worker) {
  const Study& study = *ctx.view.study;
  const MarkerData& m = study.markers[pm.index];
  const ScanSettings& s = ctx.settings;
  const GivenFrequencies* given = given_frequencies(s, m.name);
  const std::vector<std::size_t>& counted = ctx.counted.empty() ? ctx.view.people : ctx.counted;
  const PhenotypeCoding pc = phenotype_coding(m, study.people, counted, s.source, given);
  const FullCoding& fc = pc.fc;

  MarkerCase mc;
  mc.planned = &pm;
  mc.data = &m;
  mc.name = m.name;
  Row row = row_head(ctx, pm);
  row[COL_ALLELES] = std::to_string(fc.K);
  row[COL_LUMPED] = "0";
  row[COL_PATH] = "k-allele";
  row[COL_TYPED] = std::to_string(pc.typed);
  if (pc.typed == 0 || fc.K < 2) {
    row[COL_STATUS] = "skipped";
    row[COL_REASON] = pc.typed == 0 ? "nobody is typed at the marker"
                                    : "the phenotypes hold one allele only: the marker carries no linkage information";
    return row;
  }
  if (!ctx.view.people.empty()) {
    const std::vector<std::uint8_t> ones(study.people.size(), 1);
    mc.prepared = prepare_marker(ctx.view, ones, ones);
    if (!mc.prepared.problems.empty())
      throw std::logic_error("marker " + m.name + ": the study's layout has problems it did not have at the start");
  }
  std::vector<std::uint8_t> typed1(study.people.size(), 0);
  for (std::size_t i : counted) typed1[i] = m.phenotype[i] != 0 ? 1 : 0;
  std::set<std::string> untyped_families;
  for (std::string fam; !(fam = exact_mendel_family(ctx, mc, fc, typed1)).empty();) {
    if (!s.untype_mendel) {
      row[COL_STATUS] = "mendel-error";
      row[COL_REASON] = "family " + fam + ": no genotypes of the phenotypes can be inherited together";
      return row;
    }
    for (std::size_t i : ctx.view.people)
      if (study.people[i].family == fam) typed1[i] = 0;
    untyped_families.insert("family " + fam);
  }
  for (std::string fam; !(fam = check_looped_case(ctx, fc, typed1, mc)).empty();) {
    if (!s.untype_mendel) {
      row[COL_STATUS] = "mendel-error";
      row[COL_REASON] = "family " + fam + ": no genotypes of the phenotypes can be inherited together (a pedigree with loops)";
      return row;
    }
    untype_looped_family(ctx, fam, typed1, nullptr);
    untyped_families.insert("family " + fam);
  }
  if (!untyped_families.empty()) {
    std::vector<std::string> fams(untyped_families.begin(), untyped_families.end());
    mc.notes.push_back("Mendelian inconsistencies: phenotypes set untyped in all of " + join(fams, ", "));
    long typed = 0;
    for (std::uint8_t t : typed1) typed += t != 0 ? 1 : 0;
    row[COL_TYPED] = std::to_string(typed);
  }
  general_trait_starts(ctx, mc);
  if (s.source == FreqSource::given) {
    mc.notes.push_back("allele frequencies from the frequency file");
  } else {
    if (pc.founder_alleles < s.few_founder_alleles)
      mc.notes.push_back("allele frequencies rest on " + std::to_string(pc.founder_alleles) + " typed founder alleles");
    bool ambiguous = false;
    for (const auto& set : fc.sets) ambiguous = ambiguous || !set.empty();
    if (ambiguous) mc.notes.push_back("allele frequencies by gene counting");
  }
  finish_row(ctx, mc, analyse_exact(ctx, mc, fc, typed1, worker), row);
  return row;
}

}  // namespace

Row skipped_row(const ScanContext& ctx, const PlannedMarker& pm, const std::string& reason) {
  Row r = row_head(ctx, pm);
  r[COL_STATUS] = "skipped";
  r[COL_REASON] = reason;
  return r;
}

Row analyse_marker(const ScanContext& ctx, const PlannedMarker& pm, Evaluator& eval, int worker) {
  if (pm.skip) return skipped_row(ctx, pm, pm.reason);
  const Study& study = *ctx.view.study;
  const MarkerData& m = study.markers[pm.index];
  if (m.phenotype_coded) return analyse_phenotype_marker(ctx, pm, worker);
  const ScanSettings& s = ctx.settings;
  const GivenFrequencies* given = given_frequencies(s, m.name);

  MarkerCase mc;
  mc.planned = &pm;
  mc.data = &m;
  mc.name = m.name;
  // Alleles are counted over every individual analysed, those of the looped
  // families too.
  const std::vector<std::size_t>& counted = ctx.counted.empty() ? ctx.view.people : ctx.counted;
  const bool general = ctx.general();
  mc.recoded = recode(m, study.people, counted, s.source, given);
  const RecodedMarker& rec = mc.recoded;
  Row row = row_head(ctx, pm);
  row[COL_ALLELES] = std::to_string(rec.alleles);
  // A marker of more than five alleles keeps them all (the exact path)
  // unless --lump asks for the five-allele path with the rarer ones lumped.
  // A study with looped families, beyond mglink's capacities or with a
  // trait model of covariates or a transformation takes the general path
  // for every marker: mglink's run directory cannot hold them.
  bool exact = general || (rec.alleles > 5 && !s.lump);
  row[COL_LUMPED] = exact ? "0" : std::to_string(rec.lumped);
  row[COL_PATH] = exact ? "k-allele" : rec.alleles <= 5 ? "five-allele" : "lumped";
  row[COL_TYPED] = std::to_string(rec.typed);
  if (rec.typed == 0 || rec.alleles < 2) {
    row[COL_STATUS] = "skipped";
    row[COL_REASON] = rec.typed == 0 ? "nobody is typed at the marker"
                                     : "only one allele is observed: the marker carries no linkage information";
    return row;
  }
  if (rec.lumped > 0 && !exact)
    mc.notes.push_back(std::to_string(rec.lumped) + " alleles lumped into allele 5 (" + rec.lumped_labels + ")");

  // mglink-prep's pipeline; Mendelian inconsistencies reported, or their
  // nuclear families untyped and the marker prepared again.
  std::vector<std::uint8_t> a1 = rec.allele1, a2 = rec.allele2;
  std::set<std::string> untyped_families;
  while (true) {
    if (ctx.view.people.empty()) {  // every family has a loop: nothing for mglink-prep
      mc.prepared = prep::Prepared{};
      break;
    }
    mc.prepared = prepare_marker(ctx.view, a1, a2);
    if (mc.prepared.beyond_capacity && ctx.view.check_capacity) {
      // More genotypes than mglink's lists hold: this marker on the general
      // path, which has no such limit.
      PrepView unlimited = ctx.view;
      unlimited.check_capacity = false;
      mc.prepared = prepare_marker(unlimited, a1, a2);
      if (!exact) {
        exact = true;
        row[COL_LUMPED] = "0";
        row[COL_PATH] = "k-allele";
        mc.notes.push_back("more possible genotypes than mglink holds: the general path");
        std::erase_if(mc.notes, [](const std::string& n) {
          return n.find(" alleles lumped into allele 5 (") != std::string::npos;
        });
      }
    }
    if (mc.prepared.problems.empty()) break;
    std::vector<std::string> mendel, other;
    bool changed = false;
    for (const prep::Problem& p : mc.prepared.problems) {
      const InputProblem ip = input_problem(ctx.view, p);
      if (p.line == 0) {
        other.push_back(format_problem(ip));
        continue;
      }
      mendel.push_back(format_problem(ip));
      if (!s.untype_mendel) continue;
      const long person = person_of_line(ctx.view, p.line);
      std::vector<std::size_t> members = nuclear_family_of(ctx.view, person);
      bool any = false;
      for (std::size_t i : members) any = any || a1[i] != 0;
      if (!any)  // nothing left to untype there: the whole family
        for (std::size_t i : ctx.view.people)
          if (study.people[i].family == study.people[static_cast<std::size_t>(person)].family) members.push_back(i);
      for (std::size_t i : members) {
        if (a1[i] != 0) changed = true;
        a1[i] = a2[i] = 0;
      }
      const Individual& c = study.people[static_cast<std::size_t>(person)];
      untyped_families.insert("family " + c.family + " (father " + c.father + ", mother " + c.mother + ")");
    }
    Row r = row;
    if (!other.empty()) {
      r[COL_STATUS] = "skipped";
      r[COL_REASON] = join(other, "; ");
      return r;
    }
    if (!s.untype_mendel || !changed) {
      r[COL_STATUS] = "mendel-error";
      r[COL_REASON] = join(mendel, "; ") + " [alleles recoded " + code_table(m, rec) + "]";
      return r;
    }
  }
  // The check above sees the lumped alleles; with every allele kept a family
  // may still be inconsistent: reported, or the family untyped.
  FullCoding fc;
  if (exact) {
    fc = full_coding(m, study.people, counted, s.source, given);
    for (std::string fam; !(fam = exact_mendel_family(ctx, mc, fc, a1)).empty();) {
      if (!s.untype_mendel) {
        row[COL_STATUS] = "mendel-error";
        row[COL_REASON] = "family " + fam +
                          ": the genotypes cannot be inherited when every allele is kept (the check of "
                          "the alleles lumped to five passes)";
        return row;
      }
      for (std::size_t i : ctx.view.people)
        if (study.people[i].family == fam) a1[i] = a2[i] = 0;
      untyped_families.insert("family " + fam + " (all of it: every allele kept)");
    }
    // The looped families: genotype elimination over each pedigree graph,
    // and the cost of each family's likelihood.
    for (std::string fam; !(fam = check_looped_case(ctx, fc, a1, mc)).empty();) {
      if (!s.untype_mendel) {
        row[COL_STATUS] = "mendel-error";
        row[COL_REASON] = "family " + fam + ": the genotypes cannot be inherited (a pedigree with loops, every allele kept)";
        return row;
      }
      untype_looped_family(ctx, fam, a1, &a2);
      untyped_families.insert("family " + fam + " (all of it: a pedigree with loops)");
    }
  }
  if (!untyped_families.empty()) {
    std::vector<std::string> fams(untyped_families.begin(), untyped_families.end());
    mc.notes.push_back("Mendelian inconsistencies: genotypes set untyped in the nuclear families of " + join(fams, ", "));
    long typed = 0;
    for (std::size_t i = 0; i < a1.size(); ++i) typed += a1[i] != 0 ? 1 : 0;
    row[COL_TYPED] = std::to_string(typed);
  }
  if (general) general_trait_starts(ctx, mc);
  if (s.source != FreqSource::founders) {
    const FrequencyText ft = frequency_text(rec.weight);
    mc.prepared.start.marker_text = ft.text;
    mc.prepared.start.marker_freq = ft.value;
  } else if (rec.founder_alleles < s.few_founder_alleles) {
    mc.notes.push_back("allele frequencies rest on " + std::to_string(rec.founder_alleles) + " typed founder alleles");
  }

  mc.a1 = a1;
  mc.a2 = a2;
  const PathResult path = exact ? analyse_exact(ctx, mc, fc, a1, worker) : analyse_five_allele(ctx, mc, eval, worker);
  finish_row(ctx, mc, path, row);
  return row;
}


}  // namespace mglink::scan
