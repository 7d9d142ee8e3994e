/*
 * Builds the deep study: each pedigree is grown from founder couples, lineages joined by marriages
 * of their children and spouses from outside, then a two-allele major gene and the marker are
 * dropped through it together, trait values and typings are drawn, and the table goes through
 * mglink-prep's linking and layout for peeling plans. shape_of and shape_text summarise a finished
 * study; linkage_datafile and linkage_pedfile write it out. The trait and marker vectors hold
 * every member of every pedigree in one running order, so the readers here walk the pedigrees in
 * sequence to keep an index in step with them.
 */
#include "deep_study.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "kallele_study.hpp"
#include "prep/layout.hpp"
#include "prep/pedigree.hpp"
#include "prep/pedigree_table.hpp"

namespace mglink::bench {

namespace {

// Callers pass a 1-based member number minus one.
std::size_t idx(long i) { return static_cast<std::size_t>(i); }

// The marker: four common alleles, twelve rare ones sharing a quarter.
std::vector<double> allele_frequencies(int K) {
  std::vector<double> q;
  const double common[4] = {0.30, 0.20, 0.15, 0.10};
  // For K = 16 the four common alleles take 0.75, leaving 0.25 split over twelve rare ones, about
  // 0.0208 each.
  const int nc = std::min(K, 4);
  double left = 1.0;
  for (int a = 0; a < nc; ++a) left -= common[a];
  for (int a = 0; a < K; ++a) q.push_back(a < nc ? common[a] : left / (K - nc));
  // With K <= 4 only common alleles exist and need not sum to 1: K = 2 gives 0.30 and 0.20,
  // rescaled to 0.6 and 0.4.
  if (K <= 4) {
    double s = 0.0;
    for (double v : q) s += v;
    for (double& v : q) v /= s;
  }
  return q;
}

struct Member {
  DeepPerson p;
  int lineage = 0;       // the founder couple it descends from (spouses from outside: -1)
  bool married = false;
  // Index 0 is the haplotype from the father; [0] holds the major gene allele (1 or 2), [1] the
  // marker allele.
  std::array<std::array<int, 2>, 2> hap{};  // {major, marker} from father, from mother
};

// Children of one couple: mostly one to three, now and then a large sibship.
int children(Draw& d, double large) { return d.chance(large) ? d.between(4, 9) : d.between(1, 3); }

// One pedigree grown from `couples` founder couples (members in table order:
// parents before children, a spouse from outside just before the couple's
// children).
std::vector<Member> grow(Draw& d, int couples) {
  std::vector<Member> m;
  // Returns the new member's 1-based number, the form father and mother fields use.
  auto add = [&m](int level, int sex, int lineage) {
    Member x;
    x.p.level = level;
    x.p.sex = sex;
    x.lineage = lineage;
    m.push_back(x);
    return static_cast<int>(m.size());
  };
  auto have_children = [&](int father, int mother, double large) {
    // A child is one level below its lower parent; taking the larger lineage gives a child of a
    // spouse from outside (-1) its blood parent's lineage.
    const int level = std::max(m[idx(father - 1)].p.level, m[idx(mother - 1)].p.level) + 1;
    const int lineage = std::max(m[idx(father - 1)].lineage, m[idx(mother - 1)].lineage);
    const int n = children(d, large);
    for (int i = 0; i < n; ++i) {
      const int k = add(level, d.chance(0.5) ? 1 : 2, lineage);
      m[idx(k - 1)].p.father = father;
      m[idx(k - 1)].p.mother = mother;
    }
  };
  // Level 1: the founder couples' children.
  for (int c = 0; c < couples; ++c) {
    const int f = add(0, 1, c), w = add(0, 2, c);
    m[idx(f - 1)].married = m[idx(w - 1)].married = true;
    have_children(f, w, 0.09);
  }
  // Only members up to here (founder couples and their children) are candidates for joining the
  // lineages.
  const int level1_end = static_cast<int>(m.size());
  // The lineages joined: lineage c's child marries a child of an earlier
  // lineage, so that the marriages make a tree.
  std::vector<std::array<int, 2>> marriages;
  // Each lineage from 1 on marries one unmarried level-1 child to an unmarried level-1 member of a
  // lower lineage; if either list is empty that lineage is left unjoined.
  for (int c = 1; c < couples; ++c) {
    std::vector<int> mine, earlier;
    for (int k = 1; k <= level1_end; ++k) {
      const Member& x = m[idx(k - 1)];
      if (x.p.level != 1 || x.married) continue;
      if (x.lineage == c) mine.push_back(k);
      if (x.lineage < c) earlier.push_back(k);
    }
    if (mine.empty() || earlier.empty()) continue;
    const int a = mine[idx(d.between(0, static_cast<int>(mine.size()) - 1))];
    const int b = earlier[idx(d.between(0, static_cast<int>(earlier.size()) - 1))];
    const bool a_male = d.chance(0.5);
    // Sexes are reassigned so the couple is one male and one female whichever was drawn before.
    m[idx(a - 1)].p.sex = a_male ? 1 : 2;
    m[idx(b - 1)].p.sex = a_male ? 2 : 1;
    m[idx(a - 1)].married = m[idx(b - 1)].married = true;
    // Stored as {father, mother}, the order have_children takes.
    marriages.push_back(a_male ? std::array<int, 2>{a, b} : std::array<int, 2>{b, a});
  }
  // These children are added only after all joins, so the join candidates above are limited to
  // founders' children.
  for (const auto& mb : marriages) have_children(mb[0], mb[1], 0.18);
  // Levels 1 to 3 marry spouses from outside, fewer at each level.
  const double marry[4] = {0.0, 0.95, 0.36, 0.12};
  const double large[4] = {0.0, 0.22, 0.02, 0.06};
  for (int level = 1; level <= 3; ++level) {
    // end is fixed before the pass, so spouses and children added at this level are not visited
    // until the next level's pass; level 4 never marries.
    const int end = static_cast<int>(m.size());
    for (int k = 1; k <= end; ++k) {
      if (m[idx(k - 1)].p.level != level || m[idx(k - 1)].married || !d.chance(marry[level])) continue;
      // The spouse is a level-0 founder of the other sex and outside every lineage, added just
      // before the couple's children so parents stay before children.
      const int s = add(0, m[idx(k - 1)].p.sex == 1 ? 2 : 1, -1);
      m[idx(k - 1)].married = m[idx(s - 1)].married = true;
      const bool male = m[idx(k - 1)].p.sex == 1;
      have_children(male ? k : s, male ? s : k, large[level]);
    }
  }
  return m;
}

// The pedigree table through mglink-prep's linking and layout, as the scan
// holds it (its structure_of): the plan of each pedigree.
pedlik::Pedigree laid_out(const std::vector<std::vector<DeepPerson>>& people) {
  prep::Pedigree pp;
  for (std::size_t f = 0; f < people.size(); ++f) {
    prep::Family fam;
    fam.id = std::to_string(f + 1);
    for (std::size_t i = 0; i < people[f].size(); ++i) {
      prep::Person q;
      // Members are numbered 1 to n in table order; a founder's parents become "0".
      q.line = static_cast<long>(i + 1);
      q.id = std::to_string(i + 1);
      q.father_id = std::to_string(people[f][i].father);
      q.mother_id = std::to_string(people[f][i].mother);
      q.sex = people[f][i].sex;
      fam.people.push_back(q);
    }
    pp.families.push_back(fam);
  }
  std::vector<prep::Problem> problems;
  prep::link_families(pp, prep::TableOptions{}, problems);
  // Any linking problem aborts the simulation with the first problem's text.
  if (!problems.empty()) throw std::logic_error("deep study: " + problems.front().text);
  const prep::IwayData L = prep::build_layout(pp);
  pedlik::Pedigree ped;
  // The layout holds flat arrays: family f spans nuclear families nucoff[f] to nucoff[f+1]-1, and
  // nuclear family j spans members memoff[j] to memoff[j+1]-1.
  for (int f = 0; f < L.nfam(); ++f) {
    pedlik::Family fam;
    fam.size = L.famoff[idx(f + 1)] - L.famoff[idx(f)];
    for (int j = L.nucoff[idx(f)]; j < L.nucoff[idx(f + 1)]; ++j) {
      pedlik::NuclearFamily nf;
      for (int i = L.memoff[idx(j)]; i < L.memoff[idx(j + 1)]; ++i) nf.members.push_back(L.member[idx(i)]);
      nf.connector = L.iconn[idx(j)];
      fam.nuclear.push_back(nf);
    }
    ped.families.push_back(fam);
  }
  return ped;
}

}  // namespace

DeepStudy simulate_deep_study(const DeepDesign& design) {
  // Pedigrees, genes and trait values come from this stream; typing and trait observation come
  // from dt.
  Draw d(design.seed);
  DeepStudy st;
  st.marker.K = design.K;
  st.marker.frequency = allele_frequencies(design.K);
  const auto& X = kTruth;
  // Draws a marker allele by walking the cumulative frequencies; if rounding leaves u beyond the
  // total, the last allele is returned.
  auto allele = [&] {
    double u = d.uniform(), acc = 0.0;
    for (int a = 1; a <= design.K; ++a) {
      acc += st.marker.frequency[idx(a - 1)];
      if (u < acc) return a;
    }
    return design.K;
  };
  // The pedigrees' sizes, from 37 to 128 (median 64): a pedigree is grown
  // from about one founder couple per 16 members, again until its size is
  // within 6% of its target.
  const int target[] = {64, 37, 90, 62, 46, 70, 128, 53, 65, 40, 75, 58, 82, 43, 66, 60, 105, 50, 72, 63, 56, 78, 68};
  const int nt = static_cast<int>(sizeof target / sizeof target[0]);
  // Typing and trait observation drawn apart from the pedigrees and genes,
  // so that the typings of a seed share them.
  Draw dt(design.seed + 7919);
  // Typed, by level of descent (Living); the trait known, typed or not.
  const double typed_at[5] = {0.36, 0.23, 0.93, 0.99, 1.0};
  std::vector<double> trait;
  for (int f = 0; f < design.pedigrees; ++f) {
    const int want = target[f % nt];
    std::vector<Member> m;
    // Regrown until close to target: for 64, (64+8)/16 = 4 couples and a tolerance of 64*6/100 =
    // 3, so 61 to 67 members pass; every rejected try uses up draws of d.
    do {
      m = grow(d, std::max(1, (want + 8) / 16));
    } while (std::abs(static_cast<int>(m.size()) - want) > want * 6 / 100);
    // Parents precede children in m, so a parent's haplotypes are set before any child reads them.
    for (Member& x : m) {
      for (int i = 0; i < 2; ++i) {
        const int parent = i == 0 ? x.p.father : x.p.mother;
        if (parent == 0) {
          // A founder's major allele is 1 with probability X[0] and its marker allele follows the
          // frequencies.
          x.hap[idx(i)] = {d.chance(X[0]) ? 1 : 2, allele()};
          continue;
        }
        const auto& ph = m[idx(parent - 1)].hap;
        const int from = d.between(0, 1);
        // The marker comes from the same parental haplotype as the major allele unless a
        // recombination (probability theta) switches it.
        const int other = d.chance(design.theta) ? 1 - from : from;
        x.hap[idx(i)] = {ph[idx(from)][0], ph[idx(other)][1]};
      }
    }
    std::vector<DeepPerson> people;
    for (const Member& x : m) {
      // g counts copies of major allele 2 (0, 1 or 2), so the mean is X[1], X[2] or X[3] and the
      // standard deviation sqrt(X[5]), 5 at the truth.
      const int g = x.hap[0][0] + x.hap[1][0] - 2;
      const double y = X[idx(1 + g)] + std::sqrt(X[5]) * d.normal();
      // Drawn for both typings, so dt is consumed alike and a seed gives the same known traits
      // under Living and All.
      const bool living = dt.chance(typed_at[std::min(x.p.level, 4)]);
      const bool typed = design.typing == DeepDesign::Typing::All || living;
      const bool known = dt.chance(living ? 0.7 : 0.12);
      // Unknown trait values are stored as -999; known ones rounded to two decimals.
      st.ped.trait.push_back(known ? std::round(y * 100.0) / 100.0 : -999.0);
      std::array<int, 2> a{x.hap[0][1], x.hap[1][1]};
      // Marker genotypes are stored smaller allele first; untyped members get 0 0.
      if (a[0] > a[1]) std::swap(a[0], a[1]);
      st.marker.alleles.push_back(typed ? a : std::array<int, 2>{0, 0});
      people.push_back(x.p);
    }
    st.people.push_back(people);
  }
  st.ped.families = laid_out(st.people).families;
  return st;
}

DeepShape shape_of(const DeepStudy& s) {
  DeepShape sh;
  sh.pedigrees = static_cast<int>(s.people.size());
  std::vector<int> sizes;
  // i runs across all pedigrees, matching the order of trait and alleles.
  long i = 0;
  for (const auto& fam : s.people) {
    sizes.push_back(static_cast<int>(fam.size()));
    // Counts children per couple, indexed by the couple's place in couples; there are never more
    // couples than members.
    std::vector<int> kids(fam.size() + 1, 0);
    std::vector<std::array<int, 2>> couples;
    for (const DeepPerson& p : fam) {
      if (p.level >= static_cast<int>(sh.at_level.size())) {
        sh.at_level.resize(idx(p.level + 1), 0);
        sh.typed_at_level.resize(idx(p.level + 1), 0);
      }
      ++sh.at_level[idx(p.level)];
      const bool typed = s.marker.alleles[idx(i)][0] != 0;
      if (typed) ++sh.typed_at_level[idx(p.level)];
      if (s.ped.trait[idx(i)] > pedlik::TRAIT_UNKNOWN) {
        ++sh.trait_known;
        if (typed) ++sh.trait_known_typed;
      }
      ++i;
      if (p.father == 0) continue;
      const std::array<int, 2> c{p.father, p.mother};
      auto it = std::find(couples.begin(), couples.end(), c);
      if (it == couples.end()) {
        couples.push_back(c);
        it = couples.end() - 1;
      }
      ++kids[idx(it - couples.begin())];
    }
    sh.couples += static_cast<int>(couples.size());
    for (int k : kids) sh.most_children = std::max(sh.most_children, k);
    sh.people += static_cast<int>(fam.size());
  }
  std::sort(sizes.begin(), sizes.end());
  if (!sizes.empty()) {
    sh.smallest = sizes.front();
    sh.largest = sizes.back();
    // The upper middle for an even count; with 23 pedigrees this is the 12th smallest.
    sh.median = sizes[sizes.size() / 2];
  }
  const int founders = sh.at_level.empty() ? 0 : sh.at_level[0];
  // Non-founders per couple; founders are every level-0 member, spouses from outside included.
  sh.children_per_couple = sh.couples > 0 ? static_cast<double>(sh.people - founders) / sh.couples : 0.0;
  return sh;
}

std::string shape_text(const DeepShape& sh) {
  std::ostringstream o;
  o << sh.pedigrees << " pedigrees, " << sh.people << " people (" << sh.smallest << " to " << sh.largest
    << ", median " << sh.median << "); " << sh.couples << " couples, ";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", sh.children_per_couple);
  o << buf << " children each (at most " << sh.most_children << "); typed by level:";
  // Each level prints as typed/total.
  for (std::size_t l = 0; l < sh.at_level.size(); ++l) o << " " << sh.typed_at_level[l] << "/" << sh.at_level[l];
  o << "; trait known " << sh.trait_known << " (" << sh.trait_known_typed << " of them typed)";
  return o.str();
}

std::string linkage_datafile(const DeepStudy& s, const pedlik::Parameters& x, double step, double last) {
  std::ostringstream o;
  // Ten significant digits so the written parameters match those the log-likelihoods in loglik.txt
  // are evaluated at.
  o.precision(10);
  o << "2 0 0 5 << NO. OF LOCI, RISK LOCUS, SEXLINKED (IF 1) PROGRAM\n"
    << "0 0.0 0.0 0 << MUT LOCUS, MUT RATE MALE, MUT RATE FEMALE, HAP FREQ (IF 1)\n"
    << " 1 2\n"
    << "0 2 << QUANTITATIVE VARIABLE, NO. OF ALLELES\n"
    << " " << x[0] << " " << 1.0 - x[0] << " << GENE FREQUENCIES\n"
    << " 1 << NO. OF TRAITS\n"
    << " " << x[1] << " " << x[2] << " " << x[3] << " << GENOTYPE MEANS\n"
    << " " << x[5] << " << VARIANCE - COVARIANCE MATRIX\n"
    << " 1.0 << MULTIPLIER FOR VARIANCE IN HETEROZYGOTES\n"
    << "3 " << s.marker.K << " << ALLELE NUMBERS, NO. OF ALLELES\n";
  // The marker's frequencies in allele order.
  for (double q : s.marker.frequency) o << " " << q;
  o << " << GENE FREQUENCIES\n"
    << "0 0 << SEX DIFFERENCE, INTERFERENCE (IF 1 OR 2)\n"
    << " " << x[4] << " << RECOMBINATION VALUES\n"
    << "1 " << step << " " << last << " << REC VARIED, INCREMENT, FINISHING VALUE\n";
  return o.str();
}

std::string linkage_pedfile(const DeepStudy& s, std::size_t first_ped, std::size_t last_ped) {
  std::ostringstream o;
  long i = 0;
  // Skips the entries of earlier pedigrees so i points at this pedigree's first member.
  for (std::size_t f = 0; f < first_ped; ++f) i += static_cast<long>(s.people[f].size());
  for (std::size_t f = first_ped; f < last_ped; ++f) {
    const auto& fam = s.people[f];
    const int n = static_cast<int>(fam.size());
    // First child of each member, next child of the same father and mother.
    std::vector<int> first(idx(n + 1), 0), next_pat(idx(n + 1), 0), next_mat(idx(n + 1), 0);
    std::vector<int> last_of(idx(n + 1), 0);
    // Children are chained in table order: first[p] is p's first child, next_pat links a child to
    // the next child of its father and next_mat to the next child of its mother.
    for (int k = 1; k <= n; ++k) {
      const DeepPerson& p = fam[idx(k - 1)];
      if (p.father == 0) continue;
      for (int parent : {p.father, p.mother}) {
        if (first[idx(parent)] == 0) first[idx(parent)] = k;
        const int prev = last_of[idx(parent)];
        if (prev != 0) (parent == p.father ? next_pat : next_mat)[idx(prev)] = k;
        last_of[idx(parent)] = k;
      }
    }
    for (int k = 1; k <= n; ++k, ++i) {
      const DeepPerson& p = fam[idx(k - 1)];
      const double y = s.ped.trait[idx(i)];
      char trait[32];
      // Unknown trait values are written as 0.00.
      std::snprintf(trait, sizeof trait, "%.2f", y > pedlik::TRAIT_UNKNOWN ? y : 0.0);
      const auto a = s.marker.alleles[idx(i)];
      // Pedigrees are renumbered from 1 in each file; the ninth field is 1 for the first member
      // only.
      o << f - first_ped + 1 << " " << k << " " << p.father << " " << p.mother << " " << first[idx(k)] << " "
        << next_pat[idx(k)] << " " << next_mat[idx(k)] << " " << p.sex << " " << (k == 1 ? 1 : 0) << "  "
        << trait << "  " << a[0] << " " << a[1] << "\n";
    }
  }
  return o.str();
}

}  // namespace mglink::bench
