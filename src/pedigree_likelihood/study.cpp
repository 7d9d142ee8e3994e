/*
 * Turns a family given in either form, a peeling plan of nuclear families or a parent pair per
 * member, into a parent list and the sibships the genotype elimination sweeps, and checks a whole
 * study for inputs that make it unusable. parents_of and sibships_of both use the given parents
 * whenever the family has them. check_study walks the families in order, adding up their sizes,
 * then checks that count against the trait values, marker genotypes and genotype sets. It returns
 * the first problem it finds as text.
 */
#include "pedigree_likelihood/study.hpp"

#include <algorithm>
#include <cmath>

namespace mglink::pedlik {

long Pedigree::first(std::size_t f) const {
  long n = 0;
  // Sums the sizes of the families before f, so the cost grows with f; with sizes 3, 5 and 2,
  // first(2) is 8.
  for (std::size_t i = 0; i < f; ++i) n += families[i].size;
  return n;
}

std::vector<std::array<int, 2>> parents_of(const Family& fam) {
  // Given parents are returned even when the family also has a plan.
  if (!fam.parents.empty()) return fam.parents;
  // A member who is a child in no nuclear family keeps {0, 0}, a founder; one who is a child in
  // two of them gets the parents of the later one.
  std::vector<std::array<int, 2>> par(static_cast<std::size_t>(fam.size), {0, 0});
  for (const NuclearFamily& nf : fam.nuclear)
    for (std::size_t i = 2; i < nf.members.size(); ++i)
      par[static_cast<std::size_t>(nf.members[i] - 1)] = {nf.members[0], nf.members[1]};
  return par;
}

std::vector<NuclearFamily> sibships_of(const Family& fam) {
  std::vector<NuclearFamily> out;
  if (fam.parents.empty()) {
    for (const NuclearFamily& nf : fam.nuclear)
      if (nf.members.size() > 2) out.push_back(nf);
    return out;
  }
  // Children are grouped by their parent pair compared in order, father then mother, and sibships
  // appear in the order of each pair's first child.
  for (int e = 1; e <= fam.size; ++e) {
    const auto p = fam.parents[static_cast<std::size_t>(e - 1)];
    // {0, 0} marks a founder; check_study rejects a pair with only one parent given.
    if (p[0] == 0) continue;
    auto it = std::find_if(out.begin(), out.end(), [&p](const NuclearFamily& nf) {
      return nf.members[0] == p[0] && nf.members[1] == p[1];
    });
    if (it == out.end()) {
      // A new sibship has connector 0 and gets its children below.
      out.push_back(NuclearFamily{{p[0], p[1]}, 0});
      it = out.end() - 1;
    }
    it->members.push_back(e);
  }
  return out;
}

std::string check_study(const Pedigree& ped, const Marker& marker) {
  long n = 0;
  for (std::size_t f = 0; f < ped.families.size(); ++f) {
    const Family& fam = ped.families[f];
    const std::string where = "family " + std::to_string(f + 1);
    if (fam.size < 0) return where + ": negative size";
    for (std::size_t j = 0; j < fam.nuclear.size(); ++j) {
      const NuclearFamily& nf = fam.nuclear[j];
      const std::string nuc = where + ", nuclear family " + std::to_string(j + 1);
      if (nf.members.empty()) return nuc + ": no members";
      for (int e : nf.members)
        if (e < 1 || e > fam.size)
          return nuc + ": member " + std::to_string(e) + " is not a number 1.." +
                 std::to_string(fam.size);
      // Connector 0 is allowed: it marks a root.
      if (nf.connector < 0 || nf.connector > fam.size)
        return nuc + ": connector " + std::to_string(nf.connector) + " is not a member";
    }
    if (!fam.parents.empty()) {
      if (static_cast<int>(fam.parents.size()) != fam.size)
        return where + ": " + std::to_string(fam.parents.size()) + " parent pairs for " +
               std::to_string(fam.size) + " members";
      for (int e = 1; e <= fam.size; ++e) {
        const auto p = fam.parents[static_cast<std::size_t>(e - 1)];
        const std::string who = where + ", member " + std::to_string(e);
        for (int q : p)
          if (q < 0 || q > fam.size) return who + ": parent " + std::to_string(q) + " is not a member";
        if ((p[0] == 0) != (p[1] == 0)) return who + ": one parent is given, the other is not";
        // Rules out a member who is their own parent and a pair naming one person twice.
        if (p[0] != 0 && (p[0] == p[1] || p[0] == e || p[1] == e))
          return who + ": the parents " + std::to_string(p[0]) + " and " + std::to_string(p[1]) +
                 " are not two other members";
      }
      // Nobody is his or her own ancestor: members are taken off when their
      // parents are; what is left sits on a cycle of descent.
      std::vector<char> placed(static_cast<std::size_t>(fam.size + 1), 0);
      // Entry 0 stands for "no parent", so founders are placed on the first sweep.
      placed[0] = 1;
      // Sweeps until one places nobody. A child placed later in the same sweep counts at once, so
      // the sweeps stop after at most size + 1 passes.
      for (bool more = true; more;) {
        more = false;
        for (int e = 1; e <= fam.size; ++e) {
          const auto p = fam.parents[static_cast<std::size_t>(e - 1)];
          if (!placed[static_cast<std::size_t>(e)] && placed[static_cast<std::size_t>(p[0])] &&
              placed[static_cast<std::size_t>(p[1])])
            placed[static_cast<std::size_t>(e)] = more = true;
        }
      }
      for (int e = 1; e <= fam.size; ++e)
        if (!placed[static_cast<std::size_t>(e)])
          return where + ", member " + std::to_string(e) + ": an ancestor of his or her own";
    } else if (!fam.has_plan() && fam.size > 0) {
      return where + ": neither a peeling plan nor the members' parents";
    }
    n += fam.size;
  }
  // Member numbers map to individuals by running count, so the totals must agree exactly.
  if (n != ped.individuals())
    return "the families have " + std::to_string(n) + " members but " +
           std::to_string(ped.individuals()) + " trait values are given";
  if (static_cast<long>(marker.alleles.size()) != n)
    return "the families have " + std::to_string(n) + " members but " +
           std::to_string(marker.alleles.size()) + " marker genotypes are given";
  if (marker.K < 1) return "the marker has no alleles";
  if (static_cast<int>(marker.frequency.size()) != marker.K)
    return "the marker has " + std::to_string(marker.K) + " alleles but " +
           std::to_string(marker.frequency.size()) + " frequencies";
  for (int a = 1; a <= marker.K; ++a) {
    const double q = marker.frequency[static_cast<std::size_t>(a - 1)];
    // The negated test also rejects NaN, which fails every comparison.
    if (!(q >= 0.0 && std::isfinite(q)))
      return "allele " + std::to_string(a) + " has frequency " + std::to_string(q);
  }
  double sum = 0.0;
  for (double q : marker.frequency) sum = sum + q;
  // A NaN or infinite sum also fails here.
  if (!(std::fabs(sum - 1.0) <= 1e-5))
    return "the allele frequencies sum to " + std::to_string(sum) + ", not 1";
  for (long i = 0; i < n; ++i) {
    const auto g = marker.alleles[static_cast<std::size_t>(i)];
    const bool untyped = g[0] == 0 && g[1] == 0;
    const bool typed = g[0] >= 1 && g[0] <= marker.K && g[1] >= 1 && g[1] <= marker.K;
    // A half-typed pair such as 3/0 is neither typed nor untyped.
    if (!untyped && !typed)
      return "individual " + std::to_string(i + 1) + " has the marker genotype " +
             std::to_string(g[0]) + "/" + std::to_string(g[1]) + " (alleles are 1.." +
             std::to_string(marker.K) + ", or 0/0 untyped)";
  }
  if (!marker.allowed.empty()) {
    if (static_cast<long>(marker.allowed.size()) != n)
      return "the families have " + std::to_string(n) + " members but " +
             std::to_string(marker.allowed.size()) + " genotype sets are given";
    for (long i = 0; i < n; ++i) {
      const auto& set = marker.allowed[static_cast<std::size_t>(i)];
      // The loop above already rejected half-typed pairs, so a nonzero first allele here means the
      // individual is typed.
      if (!set.empty() && marker.alleles[static_cast<std::size_t>(i)][0] != 0)
        return "individual " + std::to_string(i + 1) + " has both a marker genotype and a genotype set";
      for (const auto& g : set)
        if (g[0] < 1 || g[0] > marker.K || g[1] < 1 || g[1] > marker.K)
          return "individual " + std::to_string(i + 1) + " has the genotype " + std::to_string(g[0]) + "/" +
                 std::to_string(g[1]) + " in its set (alleles are 1.." + std::to_string(marker.K) + ")";
    }
  }
  // An empty text means every check passed.
  return "";
}

}  // namespace mglink::pedlik
