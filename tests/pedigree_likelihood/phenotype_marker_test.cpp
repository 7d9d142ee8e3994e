// Phenotype-coded markers (each individual observes a set of genotypes: a
// blood group, a dominant marker): the likelihood against a brute-force sum
// over every joint genotype restricted to the sets, on families peeled by
// their plans and on pedigree graphs with loops, for dominant systems (silent
// alleles, as O of ABO), codominant labels and arbitrary groupings of
// genotypes; a set of one genotype is the same as typing it, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kallele/from_state.hpp"
#include "pedigree_likelihood/evaluator.hpp"
#include "support/graph_study.hpp"
#include "support/kallele_study.hpp"
#include "support/pedigree.hpp"
#include "support/random_pedigree.hpp"

namespace mglink {
namespace {

using pedlik::Evaluator;
using pedlik::EvaluatorOptions;
using test::Random;
using Genotype = std::array<int, 2>;

#ifdef MGLINK_CHECKED
constexpr int kRounds = 20;
#else
constexpr int kRounds = 150;
#endif

pedlik::Parameters first_six(const test::ParameterVector& x) { return {x[0], x[1], x[2], x[3], x[4], x[5]}; }

// How the genotypes of a K-allele system are grouped into phenotypes.
enum class System { dominant, codominant, grouped };
const char* system_name(System s) {
  return s == System::dominant ? "dominant" : s == System::codominant ? "codominant" : "grouped";
}

// The phenotype (a label number) of every unordered genotype {a, b}, a <= b,
// at label[(a-1)*K + b-1].
// - dominant: some alleles are silent (at least one, not all); a phenotype is
//   the set of expressed alleles a genotype carries (ABO: A = A/A, A/O;
//   O = O/O, and with two silent alleles O1/O1, O1/O2, O2/O2 alike);
// - codominant: one label per genotype;
// - grouped: genotypes thrown into about K labels at random.
std::vector<int> phenotype_labels(Random& rng, System sys, int K) {
  std::vector<int> label(static_cast<std::size_t>(K * K), -1);
  std::vector<char> silent(static_cast<std::size_t>(K), 0);
  const int n_silent = 1 + rng.below(std::max(1, K - 1));
  for (int i = 0; i < n_silent; ++i) silent[static_cast<std::size_t>(rng.below(K))] = 1;
  silent[static_cast<std::size_t>(K - 1)] = 1;                          // at least one silent ...
  if (K > 1) silent[0] = 0;                                              // ... and one expressed
  std::map<int, int> code;
  int next = 0;
  for (int a = 1; a <= K; ++a)
    for (int b = a; b <= K; ++b) {
      int l = 0;
      switch (sys) {
        case System::codominant: l = next++; break;
        case System::grouped: l = rng.below(K + 1); break;
        case System::dominant: {
          int key = 0;  // bit set of the expressed alleles
          if (!silent[static_cast<std::size_t>(a - 1)]) key |= 1 << (a - 1);
          if (!silent[static_cast<std::size_t>(b - 1)]) key |= 1 << (b - 1);
          const auto it = code.find(key);
          l = it != code.end() ? it->second : (code[key] = next++);
          break;
        }
      }
      label[static_cast<std::size_t>((a - 1) * K + b - 1)] = l;
    }
  return label;
}

// The marker with every typed individual's genotype replaced by the set of
// genotypes of its phenotype (an individual whose phenotype is one genotype
// keeps it as a set of one).
pedlik::Marker as_phenotypes(const pedlik::Marker& typed, const std::vector<int>& label) {
  pedlik::Marker mk = typed;
  const int K = typed.K;
  mk.allowed.assign(typed.alleles.size(), {});
  for (std::size_t i = 0; i < typed.alleles.size(); ++i) {
    const Genotype g = typed.alleles[i];
    if (g[0] == 0) continue;
    const int a = std::min(g[0], g[1]), b = std::max(g[0], g[1]);
    const int l = label[static_cast<std::size_t>((a - 1) * K + b - 1)];
    for (int x = 1; x <= K; ++x)
      for (int y = x; y <= K; ++y)
        if (label[static_cast<std::size_t>((x - 1) * K + y - 1)] == l) mk.allowed[i].push_back({y, x});  // either order
    mk.alleles[i] = {0, 0};
  }
  return mk;
}

// The brute force visits about the product of the members' genotype
// counts: the largest sets of family members go back to the typed genotype
// until that product, per family, is at most `bound`.
void bound_sets(const pedlik::Pedigree& ped, const pedlik::Marker& typed, pedlik::Marker& mk, double bound) {
  for (std::size_t f = 0; f < ped.families.size(); ++f) {
    const long first = ped.first(f), n = ped.families[f].size;
    while (true) {
      double product = 1.0;
      long largest = -1;
      for (long i = first; i < first + n; ++i) {
        const auto& s = mk.allowed[static_cast<std::size_t>(i)];
        product *= s.empty() ? 1.0 : static_cast<double>(s.size());
        if (!s.empty() && (largest < 0 || s.size() > mk.allowed[static_cast<std::size_t>(largest)].size())) largest = i;
      }
      if (product <= bound || largest < 0 || mk.allowed[static_cast<std::size_t>(largest)].size() == 1) break;
      mk.allowed[static_cast<std::size_t>(largest)] = {typed.alleles[static_cast<std::size_t>(largest)]};
    }
  }
}

void expect_matches(double value, double bf, const std::string& what) {
  if (bf == 0.0) {
    EXPECT_EQ(value, -INFINITY) << what;
  } else {
    EXPECT_NEAR(value, std::log(bf), 1e-12) << what;  // relative difference of the likelihoods
  }
}

// Families with peeling plans (every shape of the random families) and
// pedigree graphs with loops, markers of 2 to 6 alleles, theta 0, 0.5 and
// in between, members untyped at random and some typing errors (families of
// likelihood zero).
TEST(PhenotypeMarker, AgreesWithBruteForceForEverySystem) {
  Random rng(733);
  auto st = make_model_state();
  int compared = 0, zero = 0, ambiguous = 0;
  const auto& shapes = test::graph_shapes();
  for (int round = 0; round < kRounds; ++round) {
    const int K = 2 + round % 5;
    const System sys = static_cast<System>(round / 5 % 3);
    const double theta = round % 4 == 0 ? 0.0 : round % 4 == 1 ? 0.5 : rng.uniform(0.01, 0.49);
    const auto truth = test::random_parameters(rng, theta);
    const bool graph = round % 2 == 1;
    pedlik::Pedigree ped;
    pedlik::Marker typed;
    std::string names;
    if (graph) {
      const auto& shape = shapes[static_cast<std::size_t>(rng.below(static_cast<int>(shapes.size())))];
      names = shape.name;
      ped.families = {test::graph_family(rng, shape)};
      test::GraphHiding hiding;
      hiding.max_assignments = 2000;
      typed = test::drop_graph_marker(rng, ped, K, hiding);
    } else {
      std::vector<test::Family> fams;
      for (int i = 0; i < 2; ++i) {
        const auto s = test::kAllShapes[static_cast<std::size_t>(rng.below(static_cast<int>(std::size(test::kAllShapes))))];
        fams.push_back(test::random_family(rng, s, truth, {}));
        names += std::string(test::shape_name(s)) + "; ";
      }
      test::load_families(*st, fams);
      ped = kallele::pedigree_from_state(*st);
      typed = test::random_marker(rng, fams, K, 0.4, 2000);
    }
    pedlik::Marker mk = as_phenotypes(typed, phenotype_labels(rng, sys, K));
    bound_sets(ped, typed, mk, 2000.0);
    for (const auto& s : mk.allowed) ambiguous += s.size() > 1 ? 1 : 0;
    Evaluator recoded(ped, mk, EvaluatorOptions{true});
    Evaluator plain(ped, mk, EvaluatorOptions{false});
    const auto x = first_six(test::random_parameters(rng, theta));
    for (std::size_t f = 0; f < ped.families.size(); ++f) {
      const std::string what = std::string(system_name(sys)) + ", K = " + std::to_string(K) + ", theta = " +
                               std::to_string(theta) + ", " + names + " family " + std::to_string(f + 1);
      const double bf = graph ? test::graph_brute_force(ped, mk, f, x) : test::kallele_brute_force(ped, mk, f, x);
      expect_matches(recoded.family_log_likelihood(f, x), bf, what + " (recoded)");
      expect_matches(plain.family_log_likelihood(f, x), bf, what + " (one class per allele)");
      (bf == 0.0 ? zero : compared) += 1;
    }
  }
  EXPECT_GT(compared, kRounds);
  EXPECT_GT(zero, 0);        // typing errors that no genotype of the sets explains
  EXPECT_GT(ambiguous, 2 * kRounds);  // the sets are not mostly single genotypes
}

// Codominant labels (each one genotype) give the likelihood of the typed
// marker exactly, family by family, whatever the order the set lists its
// genotype in.
TEST(PhenotypeMarker, SingleGenotypeSetsEqualTheTypedMarkerExactly) {
  Random rng(739);
  auto st = make_model_state();
  for (int round = 0; round < 30; ++round) {
    const int K = 2 + round % 7;
    const auto truth = test::random_parameters(rng, rng.uniform(0.0, 0.5));
    std::vector<test::Family> fams;
    for (int i = 0; i < 3; ++i)
      fams.push_back(test::random_family(rng, test::kAllShapes[static_cast<std::size_t>(round + i) % std::size(test::kAllShapes)],
                                         truth, {}));
    test::load_families(*st, fams);
    pedlik::Pedigree ped = kallele::pedigree_from_state(*st);
    const pedlik::Marker typed = test::random_marker(rng, fams, K, 0.3, 1000000);
    pedlik::Marker sets = typed;
    sets.allowed.assign(typed.alleles.size(), {});
    for (std::size_t i = 0; i < typed.alleles.size(); ++i)
      if (typed.alleles[i][0] != 0) {
        sets.allowed[i] = {{typed.alleles[i][1], typed.alleles[i][0]}};
        sets.alleles[i] = {0, 0};
      }
    Evaluator a(ped, typed), b(ped, sets);
    const auto x = first_six(test::random_parameters(rng, rng.uniform(0.0, 0.5)));
    for (std::size_t f = 0; f < fams.size(); ++f)
      EXPECT_EQ(a.family_log_likelihood(f, x), b.family_log_likelihood(f, x)) << "K = " << K << ", family " << f + 1;
  }
}

// A known answer: parents A (A/A or A/O) and B (B/B or B/O) with an O child
// force both parents heterozygous; the trait unknown, the likelihood is
// 2 pA pO * 2 pB pO * 1/4, whatever theta.
TEST(PhenotypeMarker, AboFamilyHasItsClosedForm) {
  pedlik::Pedigree ped;
  pedlik::Family fam;
  fam.size = 3;
  fam.parents = {{0, 0}, {0, 0}, {1, 2}};
  ped.families = {fam};
  ped.trait = {-999.0, -999.0, -999.0};
  pedlik::Marker mk;
  mk.K = 3;  // 1 = A, 2 = B, 3 = O
  mk.frequency = {0.3, 0.1, 0.6};
  mk.alleles.assign(3, {0, 0});
  mk.allowed = {{{1, 1}, {1, 3}}, {{2, 2}, {3, 2}}, {{3, 3}}};
  for (double theta : {0.0, 0.2, 0.5}) {
    Evaluator ev(ped, mk);
    const double want = std::log(2 * 0.3 * 0.6 * 2 * 0.1 * 0.6 * 0.25);
    EXPECT_NEAR(ev.family_log_likelihood(0, {0.4, 1.0, 2.0, 3.0, theta, 1.0}), want, 1e-14) << theta;
  }
  // The child AB of these parents cannot be O: likelihood zero.
  mk.allowed[2] = {{1, 2}};
  mk.allowed[0] = {{3, 3}};
  Evaluator ev(ped, mk);
  EXPECT_EQ(ev.family_log_likelihood(0, {0.4, 1.0, 2.0, 3.0, 0.1, 1.0}), -INFINITY);
}

TEST(PhenotypeMarker, StudyChecksRejectBadSets) {
  pedlik::Pedigree ped;
  pedlik::Family fam;
  fam.size = 1;
  fam.parents = {{0, 0}};
  ped.families = {fam};
  ped.trait = {1.0};
  pedlik::Marker mk;
  mk.K = 2;
  mk.frequency = {0.5, 0.5};
  mk.alleles = {{0, 0}};
  struct Case {
    std::vector<std::vector<Genotype>> allowed;
    Genotype alleles;
    const char* fault;
  };
  const std::vector<Case> cases = {
      {{{{1, 3}}}, {0, 0}, "in its set"},
      {{{{0, 1}}}, {0, 0}, "in its set"},
      {{{{1, 2}}}, {1, 2}, "both a marker genotype and a genotype set"},
      {{{{1, 2}}, {{1, 1}}}, {0, 0}, "2 genotype sets"},
  };
  for (const Case& c : cases) {
    mk.allowed = c.allowed;
    mk.alleles = {c.alleles};
    const std::string fault = pedlik::check_study(ped, mk);
    EXPECT_NE(fault.find(c.fault), std::string::npos) << fault;
    EXPECT_THROW(Evaluator(ped, mk), std::invalid_argument);
  }
}

}  // namespace
}  // namespace mglink
