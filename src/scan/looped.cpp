/*
 * Turns the families with loops of a prepared study into pedigree graphs and, marker by marker,
 * into the per-member inputs and checks that graph elimination needs. looped_families fixes one
 * member order, family after family in pedigree-table order. looped_alleles and looped_sets give
 * vectors in that same order, and check_looped walks them by a running offset, so all three must
 * come from one LoopedFamilies. The family indices check_looped keeps are the ones
 * write_looped_note lists in LOOPS.txt.
 */
#include "scan/looped.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "pedigree_likelihood/family_table.hpp"
#include "pedigree_likelihood/graph_elimination.hpp"

namespace mglink::scan {

namespace {

// Only called with indices already checked to be non-negative.
std::size_t idx(long i) { return static_cast<std::size_t>(i); }

// "3.2e+09" for a cost in terms.
std::string cost_text(double v) {
  // Three significant digits: 2e8 gives "2e+08", 512 gives "512".
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3g", v);
  return buf;
}

}  // namespace

// Members added by --add-missing-parents (person -1) are skipped, and the rest are sorted so the
// result increases whatever the family order.
std::vector<std::size_t> LoopedFamilies::people() const {
  std::vector<std::size_t> out;
  for (long p : person)
    if (p >= 0) out.push_back(idx(p));
  std::sort(out.begin(), out.end());
  return out;
}

LoopedFamilies looped_families(const prep::Prepared& full, const std::set<std::string>& ids,
                               const PrepView& view) {
  LoopedFamilies lf;
  // Walks the pedigree table rather than the set, so ids, graphs and members follow the table's
  // order. An id in the set with no family adds nothing.
  for (const prep::Family& fam : full.ped.families) {
    if (ids.count(fam.id) == 0) continue;
    lf.ids.push_back(fam.id);
    pedlik::Family g;
    g.size = static_cast<int>(fam.people.size());
    // Parent positions are shifted up by one so that 0 can stand for no parent, which founders get
    // for both.
    for (const prep::Person& p : fam.people) {
      // Both parents or none (the pedigree checks passed).
      if (p.father >= 0 && p.mother >= 0)
        g.parents.push_back({p.father + 1, p.mother + 1});
      else
        g.parents.push_back({0, 0});
      // A missing trait is stored one below pedlik::TRAIT_UNKNOWN, never as a trait value.
      lf.trait.push_back(p.trait_missing ? pedlik::TRAIT_UNKNOWN - 1.0 : p.trait);
      // An added parent has no line in the study table, and so no individual: -1.
      lf.person.push_back(p.added ? -1 : person_of_line(view, p.line));
    }
    lf.families.push_back(std::move(g));
  }
  return lf;
}

std::vector<std::array<int, 2>> looped_alleles(const LoopedFamilies& lf,
                                               const std::vector<std::uint16_t>& allele1,
                                               const std::vector<std::uint16_t>& allele2,
                                               const std::vector<std::uint8_t>& typed) {
  std::vector<std::array<int, 2>> out;
  out.reserve(lf.person.size());
  for (long p : lf.person) {
    // Added and untyped members, and any whose first allele is 0, get the pair 0 0.
    if (p < 0 || typed[idx(p)] == 0 || allele1[idx(p)] == 0)
      out.push_back({0, 0});
    else
      out.push_back({allele1[idx(p)], allele2[idx(p)]});
  }
  return out;
}

std::vector<std::vector<std::array<int, 2>>> looped_sets(const LoopedFamilies& lf,
                                                         const std::vector<std::vector<std::array<int, 2>>>& sets,
                                                         const std::vector<std::uint8_t>& typed) {
  if (sets.empty()) return {};  // a marker of genotypes
  // Otherwise there is one set per member, and added and untyped members keep an empty set.
  std::vector<std::vector<std::array<int, 2>>> out(lf.person.size());
  for (std::size_t j = 0; j < lf.person.size(); ++j) {
    const long i = lf.person[j];
    if (i >= 0 && typed[static_cast<std::size_t>(i)] != 0) out[j] = sets[static_cast<std::size_t>(i)];
  }
  return out;
}

LoopedCheck check_looped(const LoopedFamilies& lf, int K, const std::vector<double>& frequency,
                         const std::vector<std::array<int, 2>>& alleles, double max_cost,
                         const std::vector<std::vector<std::array<int, 2>>>& sets) {
  LoopedCheck c;
  pedlik::Marker mk;
  mk.K = K;
  mk.frequency = frequency;
  mk.alleles = alleles;
  mk.allowed = sets;
  // The offset of the current family's first member among the members of all families, which
  // alleles and sets cover: with families of 5 and 7 members it is 0, then 5.
  long first = 0;
  for (std::size_t f = 0; f < lf.families.size(); ++f) {
    const pedlik::Family& fam = lf.families[f];
    const pedlik::FamilyTable t = pedlik::build_family_table(fam, first, mk, true);
    first += fam.size;
    // Any member whose range of genotypes is empty (last equal to first) marks the family
    // inconsistent. Only the first such family is recorded, and it is still costed and may be
    // kept.
    for (int e = 1; e <= fam.size; ++e)
      if (t.last(e) == t.first(e) && c.inconsistent.empty()) c.inconsistent = lf.ids[f];
    const pedlik::EliminationPlan plan = pedlik::plan_elimination(fam, t);
    // An infinite cost has no number to show, so it is worded against pedlik::MAX_COST.
    if (plan.cost > max_cost) {
      c.notes.push_back("family " + lf.ids[f] + " left out: its pedigree has loops whose likelihood costs " +
                        (std::isinf(plan.cost) ? "more than " + cost_text(pedlik::MAX_COST)
                                               : "about " + cost_text(plan.cost)) +
                        " terms, beyond --max-family-cost " + cost_text(max_cost));
      continue;
    }
    // The tables of one evaluation are held at once: a worker's memory.
    const double mib = static_cast<double>(plan.store) * 8.0 / 1048576.0;
    if (mib > MAX_FAMILY_MIB) {
      c.notes.push_back("family " + lf.ids[f] + " left out: its pedigree has loops whose likelihood needs about " +
                        cost_text(mib) + " MiB of tables, beyond " + cost_text(MAX_FAMILY_MIB) + " MiB");
      continue;
    }
    c.kept.push_back(f);
  }
  return c;
}

void write_looped_note(const std::filesystem::path& dir, const LoopedFamilies& lf,
                       const std::vector<std::size_t>& kept) {
  std::string text =
      "This study has families whose pedigrees have loops.  mglink peels only pedigrees\n"
      "without loops, so its family files here (IWAY.DAT, trait.dat, marker.dat, when\n"
      "present) hold the other families only, and mglink run here analyses those alone.\n"
      "sigma.DAT and result.dat are mglink-scan's general path: the families below\n"
      "summed out over their pedigree graphs, with every other family peeled as mglink\n"
      "peels it, all in one likelihood.\n\nFamilies with loops in this analysis:\n";
  // Kept families come first. The left-out heading and the families missing from kept follow only
  // when some were left out, in table order.
  for (std::size_t f : kept) text += "  " + lf.ids[f] + "\n";
  if (kept.size() < lf.ids.size()) {
    text += "Left out for the cost of their likelihood (--max-family-cost):\n";
    for (std::size_t f = 0; f < lf.ids.size(); ++f)
      if (std::find(kept.begin(), kept.end(), f) == kept.end()) text += "  " + lf.ids[f] + "\n";
  }
  const std::filesystem::path path = dir / LOOPS_NOTE;
  std::ofstream o(path, std::ios::binary | std::ios::trunc);
  o << text;
  o.close();
  // Checked after close so that a failure while flushing the text is caught as well.
  if (!o) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace mglink::scan
