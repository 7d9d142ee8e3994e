/*
 * Handles phenotype-coded markers, whose individuals carry a label that stands for a set of
 * possible genotypes rather than two alleles. read_marker_phenotypes fills each marker's
 * label-to-genotype sets from the phenotype file. check_phenotype_markers then makes sure that
 * each carried label is declared and that each allele's frequency can be obtained.
 * phenotype_coding turns one marker into a FullCoding for the included individuals, with codes
 * 1..K for the alleles that occur and frequencies taken from given weights or estimated by
 * gene_count. Problems are appended to a vector, not thrown.
 */
#include "scan/phenotypes.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <set>

namespace mglink::scan {

namespace {

std::size_t idx(long i) { return static_cast<std::size_t>(i); }

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Keeps empty pieces, so "a,,b" gives {"a", "", "b"} and "" gives {""}; this is how empty alleles
// and genotypes reach the form check below.
std::vector<std::string> split_on(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (true) {
    const std::size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) return out;
    from = at + 1;
  }
}

MarkerData* find_marker(Study& study, const std::string& name) {
  for (MarkerData& m : study.markers)
    if (m.name == name) return &m;
  return nullptr;
}

}  // namespace

void read_marker_phenotypes(const std::string& file, Study& study, std::vector<InputProblem>& problems) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    problems.push_back(InputProblem{file, 0, "", "", "cannot open the file"});
    return;
  }
  std::string line;
  long number = 0;
  while (std::getline(in, line)) {
    ++number;
    // Strips a UTF-8 byte order mark from the first line so that the first marker name compares
    // equal.
    if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    const auto f = split_fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    auto problem = [&](const std::string& text) { problems.push_back(InputProblem{file, number, "", "", text}); };
    if (f.size() != 3) {
      problem("a line is \"MARKER LABEL GENOTYPES\" (genotypes as a/b,a/b,...), not " + std::to_string(f.size()) +
              " fields");
      continue;
    }
    MarkerData* m = find_marker(study, f[0]);
    if (m == nullptr) continue;  // a marker of another study
    if (!m->phenotype_coded) {
      problem("marker " + m->name + " is an M item of the data file (two alleles per individual), not a "
              "phenotype-coded P item");
      continue;
    }
    const std::string& label = f[1];
    if (missing_allele(label)) {
      problem("marker " + m->name + ": the label " + quoted(label) +
              " means untyped in the pedigree file (0, x, X, -, N) and cannot be declared");
      continue;
    }
    // Each genotype is stored as two interned allele indices, smaller first, and repeats are
    // dropped, so "1/2,2/1" yields a single pair.
    std::vector<std::array<std::uint16_t, 2>> set;
    bool bad = false;
    for (const std::string& g : split_on(f[2], ',')) {
      const auto ab = split_on(g, '/');
      if (ab.size() != 2 || ab[0].empty() || ab[1].empty()) {
        problem("marker " + m->name + ", label " + label + ": the genotype " + quoted(g) + " is not of the form a/b");
        bad = true;
        break;
      }
      if (missing_allele(ab[0]) || missing_allele(ab[1])) {
        problem("marker " + m->name + ", label " + label + ": the genotype " + quoted(g) +
                " has an allele that means untyped (0, x, X, -, N)");
        bad = true;
        break;
      }
      std::uint16_t x = intern_allele(*m, ab[0]), y = intern_allele(*m, ab[1]);
      // A zero from intern_allele is reported as running out of allele labels, and the whole line
      // is dropped.
      if (x == 0 || y == 0) {
        problem("marker " + m->name + " has more than 65000 allele labels");
        bad = true;
        break;
      }
      if (x > y) std::swap(x, y);
      if (std::find(set.begin(), set.end(), std::array<std::uint16_t, 2>{x, y}) == set.end()) set.push_back({x, y});
    }
    if (bad) continue;
    // A label not yet among the marker's phenotypes is appended; sets and set_line are then
    // resized so that index k still matches phenotypes[k].
    auto it = std::find(m->phenotypes.begin(), m->phenotypes.end(), label);
    if (it == m->phenotypes.end()) {
      m->phenotypes.push_back(label);
      it = m->phenotypes.end() - 1;
    }
    const std::size_t k = static_cast<std::size_t>(it - m->phenotypes.begin());
    m->sets.resize(m->phenotypes.size());
    m->set_line.resize(m->phenotypes.size(), 0);
    // A stored set is never empty, because every accepted genotype list yields at least one pair.
    // A non-empty entry therefore means the label was declared on an earlier line, whose number
    // set_line keeps.
    if (!m->sets[k].empty()) {
      problem("marker " + m->name + ": the label " + label + " is declared twice (first on line " +
              std::to_string(m->set_line[k]) + ")");
      continue;
    }
    m->sets[k] = set;
    m->set_line[k] = number;
  }
  // bad() signals a read failure; reaching the end of the file sets only eof and fail.
  if (in.bad()) problems.push_back(InputProblem{file, 0, "", "", "cannot read the file"});
}

void check_phenotype_markers(const Study& study, const std::vector<std::size_t>& markers,
                             const std::string& ped_file, const std::string& pheno_file,
                             const std::vector<GivenFrequencies>* given, const std::string& freq_file,
                             std::vector<InputProblem>& problems) {
  for (std::size_t k : markers) {
    const MarkerData& m = study.markers[k];
    if (!m.phenotype_coded) continue;
    if (pheno_file.empty()) {
      problems.push_back(InputProblem{"", 0, "", "",
                                      "marker " + m.name +
                                          " is phenotype-coded (a P item of the data file): --marker-phenotypes "
                                          "FILE must say which genotypes each of its labels stands for"});
      continue;
    }
    // The phenotypes someone has, each named at the first pedigree line with it.
    std::vector<long> first_person(m.phenotypes.size(), -1);
    // phenotype values are 1-based indices into phenotypes, with 0 meaning untyped, hence the -
    // 1u.
    for (std::size_t i = 0; i < m.phenotype.size(); ++i)
      if (m.phenotype[i] != 0 && first_person[m.phenotype[i] - 1u] < 0)
        first_person[m.phenotype[i] - 1u] = static_cast<long>(i);
    bool undeclared = false;
    for (std::size_t ph = 0; ph < m.phenotypes.size(); ++ph) {
      // A label nobody carries needs no declaration. One that someone carries is reported once, at
      // the pedigree line of its first carrier.
      if (first_person[ph] < 0 || (ph < m.sets.size() && !m.sets[ph].empty())) continue;
      const Individual& p = study.people[idx(first_person[ph])];
      problems.push_back(InputProblem{ped_file, p.line, p.family, p.id,
                                      "marker " + m.name + ": the phenotype " + quoted(m.phenotypes[ph]) +
                                          " is not declared in " + pheno_file});
      undeclared = true;
    }
    // Any undeclared label skips the frequency checks, which read the sets of the phenotypes
    // people carry.
    if (undeclared) continue;
    const auto declared = [&](std::size_t ph) { return ph < m.sets.size() && !m.sets[ph].empty(); };
    // With given frequencies, each allele of each declared label, carried or not, needs a positive
    // frequency in the marker's entry. Each failing allele is reported once, at the line of the
    // first label that names it.
    if (given != nullptr) {
      const auto it = std::find_if(given->begin(), given->end(),
                                   [&](const GivenFrequencies& g) { return g.marker == m.name; });
      if (it == given->end()) continue;  // check_given_frequencies reports it
      std::set<std::size_t> reported;
      for (std::size_t ph = 0; ph < m.phenotypes.size(); ++ph) {
        if (!declared(ph)) continue;
        for (const auto& g : m.sets[ph])
          for (std::uint16_t a : g) {
            const std::string& label = m.labels[a - 1u];
            const auto at = std::find(it->labels.begin(), it->labels.end(), label);
            const bool ok = at != it->labels.end() && it->freq[idx(at - it->labels.begin())] > 0;
            if (ok || !reported.insert(a).second) continue;
            problems.push_back(InputProblem{pheno_file, m.set_line[ph], "", "",
                                            "marker " + m.name + ", label " + m.phenotypes[ph] + ": allele " +
                                                label + " has " +
                                                (at == it->labels.end() ? "no frequency" : "frequency 0") +
                                                " in " + freq_file});
          }
      }
      continue;
    }
    // Gene counting needs every allele in a phenotype of one genotype.
    std::vector<char> single(m.labels.size(), 0);
    // single marks the alleles of carried labels that stand for exactly one genotype. With A =
    // {1/1} and AB = {1/2, 2/2}, both carried, allele 1 is marked and allele 2 is not, so allele 2
    // is reported at AB's line.
    for (std::size_t ph = 0; ph < m.phenotypes.size(); ++ph)
      if (first_person[ph] >= 0 && m.sets[ph].size() == 1)
        for (std::uint16_t a : m.sets[ph][0]) single[a - 1u] = 1;
    std::set<std::size_t> reported;
    for (std::size_t ph = 0; ph < m.phenotypes.size(); ++ph) {
      if (first_person[ph] < 0) continue;
      for (const auto& g : m.sets[ph])
        for (std::uint16_t a : g)
          if (!single[a - 1u] && reported.insert(a).second)
            problems.push_back(InputProblem{
                pheno_file, m.set_line[ph], "", "",
                "marker " + m.name + ": allele " + m.labels[a - 1u] +
                    " is in no phenotype of one genotype that someone has, so its frequency cannot be counted: "
                    "give the marker's frequencies (--freq-file)"});
    }
  }
}

// Gene counting by expectation-maximisation under Hardy-Weinberg proportions. Each individual's
// possible genotypes are weighted by p(a)p(b), doubled for a heterozygote, and the normalised
// weights are added to both alleles. The return is the allele counts of the last pass, which sum
// to 2 per individual, not the frequencies; iterations gives the number of passes run.
std::vector<double> gene_count(int K, const std::vector<const std::vector<std::array<int, 2>>*>& sets,
                               int& iterations) {
  std::vector<double> p(idx(K), 1.0 / K), c(idx(K), 0.0);
  const double n = static_cast<double>(sets.size());
  iterations = 0;
  for (int it = 0; it < 100000; ++it) {
    ++iterations;
    std::fill(c.begin(), c.end(), 0.0);
    for (const auto* s : sets) {
      double total = 0.0;
      for (const auto& g : *s) total += (g[0] == g[1] ? 1.0 : 2.0) * p[idx(g[0] - 1)] * p[idx(g[1] - 1)];
      for (const auto& g : *s) {
        // With p = {0.5, 0.5} and the set {1/2, 2/2}, total is 0.5 + 0.25 = 0.75, so 1/2 gets 2/3
        // and 2/2 gets 1/3. A homozygote adds its share to the same allele twice, so this
        // individual adds 2/3 to allele 1 and 4/3 to allele 2.
        const double share = (g[0] == g[1] ? 1.0 : 2.0) * p[idx(g[0] - 1)] * p[idx(g[1] - 1)] / total;
        c[idx(g[0] - 1)] += share;
        c[idx(g[1] - 1)] += share;
      }
    }
    double change = 0.0;
    for (int a = 0; a < K; ++a) {
      // Each individual carries two alleles, so dividing the counts by 2n gives frequencies. With
      // no individuals, p is unchanged, change stays 0 and the loop ends after one pass.
      const double q = n > 0 ? c[idx(a)] / (2.0 * n) : p[idx(a)];
      change = std::max(change, std::fabs(q - p[idx(a)]));
      p[idx(a)] = q;
    }
    if (change <= 1e-14) break;
  }
  return c;
}

PhenotypeCoding phenotype_coding(const MarkerData& m, const std::vector<Individual>& people,
                                 const std::vector<std::size_t>& included, FreqSource source,
                                 const GivenFrequencies* given) {
  PhenotypeCoding pc;
  FullCoding& fc = pc.fc;
  const std::size_t nl = m.labels.size();
  // The alleles of the phenotypes the included individuals have.
  std::vector<char> used(nl, 0);
  for (std::size_t i : included) {
    const std::uint16_t ph = m.phenotype[i];
    if (ph == 0) continue;
    ++pc.typed;
    // Each typed founder adds two founder alleles; a positive total later selects founder-only
    // counting.
    if (people[i].founder()) pc.founder_alleles += 2;
    for (const auto& g : m.sets[ph - 1u]) used[g[0] - 1u] = used[g[1] - 1u] = 1;
  }
  // Labels are ordered numerically only when every label of the marker parses as a number.
  const bool numeric = std::all_of(m.labels.begin(), m.labels.end(), [](const std::string& s) {
    double v = 0;
    return parse_number(s, v);
  });
  std::vector<std::size_t> observed;
  for (std::size_t k = 0; k < nl; ++k)
    if (used[k]) observed.push_back(k);
  std::sort(observed.begin(), observed.end(),
            [&](std::size_t a, std::size_t b) { return label_before(m.labels[a], m.labels[b], numeric); });
  fc.K = static_cast<int>(observed.size());
  fc.code.assign(nl, 0);
  // Codes run 1..K in sorted label order; labels that no included typed individual could carry
  // keep code 0.
  for (std::size_t j = 0; j < observed.size(); ++j) fc.code[observed[j]] = static_cast<int>(j + 1);

  // Each phenotype's genotypes in the coding.
  std::vector<std::vector<std::array<int, 2>>> coded(m.phenotypes.size());
  // Phenotypes that no included individual carries may contain code 0 here; only the entries of
  // carried phenotypes are read below.
  for (std::size_t ph = 0; ph < m.phenotypes.size() && ph < m.sets.size(); ++ph)
    for (const auto& g : m.sets[ph]) {
      const int x = fc.code[g[0] - 1u], y = fc.code[g[1] - 1u];
      coded[ph].push_back({std::min(x, y), std::max(x, y)});
    }
  fc.allele1.assign(people.size(), 0);
  fc.allele2.assign(people.size(), 0);
  fc.sets.assign(people.size(), {});
  for (std::size_t i : included) {
    const std::uint16_t ph = m.phenotype[i];
    if (ph == 0) continue;
    const auto& set = coded[ph - 1u];
    // A phenotype of one genotype becomes an ordinary typed pair. One of several genotypes goes to
    // sets and leaves allele1 and allele2 at 0. Untyped and excluded individuals keep 0 and an
    // empty set.
    if (set.size() == 1) {
      fc.allele1[i] = static_cast<std::uint16_t>(set[0][0]);
      fc.allele2[i] = static_cast<std::uint16_t>(set[0][1]);
    } else {
      fc.sets[i] = set;
    }
  }

  std::vector<double> w(observed.size(), 0.0);
  double extra = 0.0;
  // Given frequencies need both the source and an entry; with a null entry the frequencies are
  // counted instead.
  if (source == FreqSource::given && given != nullptr) {
    given_weights(m, fc.code, *given, w, extra);
  } else {
    // Typed founders (all typed individuals when no founder is typed), or
    // all typed individuals.
    const bool founders = source == FreqSource::founders && pc.founder_alleles > 0;
    std::vector<const std::vector<std::array<int, 2>>*> counted;
    for (std::size_t i : included) {
      const std::uint16_t ph = m.phenotype[i];
      if (ph != 0 && (!founders || people[i].founder())) counted.push_back(&coded[ph - 1u]);
    }
    const std::vector<double> c = gene_count(fc.K, counted, pc.iterations);
    // An observed allele whose count comes out at 0 gets weight 0.5, so counting never gives an
    // observed allele weight 0.
    for (std::size_t j = 0; j < observed.size(); ++j) w[j] = c[j] > 0 ? c[j] : 0.5;  // seen, but not counted
  }
  fc.frequency = frequencies_of(w, extra);
  return pc;
}

}  // namespace mglink::scan
