// The folds of a peeling plan made every way the evaluator knows (over all
// pairs of parental slots; through the parents' haplotype sums; over the
// listed pairs of parental slots that can have the children) and the split
// of the likelihood at theta 0.5 into the marker's and the trait's: against
// the brute force on small random pedigrees of every shape, and against the
// plain pair sums on deep pedigrees laid out as mglink-prep lays them out,
// too large for the brute force.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kallele/from_state.hpp"
#include "pedigree_likelihood/evaluator.hpp"
#include "prep/layout.hpp"
#include "prep/pedigree_table.hpp"
#include "support/graph_study.hpp"
#include "support/kallele_study.hpp"
#include "support/pedigree.hpp"
#include "support/random_pedigree.hpp"

namespace mglink {
namespace {

using pedlik::Evaluator;
using pedlik::EvaluatorOptions;
using test::Random;

struct Way {
  const char* name;
  int fold_way;
  bool split;
};
// The first is the reference of the deep pedigrees.
const Way kWays[] = {{"pairs", 0, false},
                     {"haplotypes", 1, false},
                     {"listed pairs", 2, false},
                     {"cheapest", -1, false},
                     {"cheapest, split at theta 0.5", -1, true}};

EvaluatorOptions options_of(const Way& w) {
  EvaluatorOptions o;
  o.fold_way = w.fold_way;
  o.split_unlinked = w.split;
  return o;
}

double theta_of_round(Random& rng, int round) {
  switch (round % 4) {
    case 0: return 0.0;
    case 1: return 0.5;
    default: return rng.uniform(0.0, 0.5);
  }
}

TEST(PlanFolds, EveryWayAgreesWithTheBruteForceOnEveryShape) {
  Random rng(907);
  auto st = make_model_state();
  constexpr int kShapes = static_cast<int>(std::size(test::kAllShapes));
  int shape_index = 0, compared = 0, zero = 0;
  for (int round = 0; round < 80; ++round) {
    const int K = 2 + round % 7;
    const double theta = theta_of_round(rng, round);
    const auto truth = test::random_parameters(rng, theta);
    std::vector<test::Family> fams;
    std::string names;
    for (int i = 0; i < 3; ++i) {
      const test::Shape s = test::kAllShapes[shape_index++ % kShapes];
      fams.push_back(test::random_family(rng, s, truth));
      names += std::string(test::shape_name(s)) + "; ";
    }
    SCOPED_TRACE("round " + std::to_string(round) + ", K = " + std::to_string(K) + ", theta = " +
                 std::to_string(theta) + ": " + names);
    test::load_families(*st, fams);
    const pedlik::Pedigree ped = kallele::pedigree_from_state(*st);
    const pedlik::Marker marker = test::random_marker(rng, fams, K, 0.5, 20000);
    const auto y = test::random_parameters(rng, theta);
    const pedlik::Parameters x = {y[0], y[1], y[2], y[3], y[4], y[5]};
    std::vector<double> bf;
    for (std::size_t f = 0; f < fams.size(); ++f) bf.push_back(test::kallele_brute_force(ped, marker, f, x));
    for (const Way& w : kWays) {
      Evaluator ev(ped, marker, options_of(w));
      for (std::size_t f = 0; f < fams.size(); ++f) {
        const double v = ev.family_log_likelihood(f, x);
        if (bf[f] == 0.0) {
          EXPECT_EQ(v, -INFINITY) << w.name << ", family " << f + 1;
          ++zero;
        } else {
          EXPECT_NEAR(v, std::log(bf[f]), 1e-12) << w.name << ", family " << f + 1;
          ++compared;
        }
      }
    }
  }
  EXPECT_GE(compared, 80 * 2 * static_cast<int>(std::size(kWays)));
  EXPECT_GT(zero, 0);
}

// A pedigree of `couples` founder couples: each couple's children, a child
// of each later lineage married to one of an earlier lineage (so the
// marriages make a tree), the rest of levels 1 to 3 married to spouses from
// outside now and then, one to five children a couple; laid out by
// mglink-prep as the scan lays it out (its roots, connectors and order).
pedlik::Family deep_family(Random& rng, int couples) {
  struct P {
    int father = 0, mother = 0, sex = 1, level = 0, lineage = -1;
    bool married = false;
  };
  std::vector<P> m;
  auto add = [&m](int level, int sex, int lineage) {
    P p;
    p.level = level;
    p.sex = sex;
    p.lineage = lineage;
    m.push_back(p);
    return static_cast<int>(m.size());
  };
  auto children = [&](int fa, int mo) {
    const int level = std::max(m[fa - 1].level, m[mo - 1].level) + 1;
    const int n = rng.chance(0.15) ? 4 + rng.below(2) : 1 + rng.below(3);
    for (int i = 0; i < n; ++i) {
      const int k = add(level, rng.chance(0.5) ? 1 : 2, std::max(m[fa - 1].lineage, m[mo - 1].lineage));
      m[k - 1].father = fa;
      m[k - 1].mother = mo;
    }
  };
  for (int c = 0; c < couples; ++c) {
    const int fa = add(0, 1, c), mo = add(0, 2, c);
    m[fa - 1].married = m[mo - 1].married = true;
    children(fa, mo);
  }
  for (int c = 1; c < couples; ++c) {
    std::vector<int> mine, earlier;
    for (int k = 1; k <= static_cast<int>(m.size()); ++k) {
      if (m[k - 1].level != 1 || m[k - 1].married) continue;
      if (m[k - 1].lineage == c) mine.push_back(k);
      if (m[k - 1].lineage < c) earlier.push_back(k);
    }
    if (mine.empty() || earlier.empty()) continue;
    const int a = mine[rng.below(static_cast<int>(mine.size()))];
    const int b = earlier[rng.below(static_cast<int>(earlier.size()))];
    m[a - 1].sex = 1;
    m[b - 1].sex = 2;
    m[a - 1].married = m[b - 1].married = true;
    children(a, b);
  }
  const double marry[4] = {0.0, 0.8, 0.5, 0.3};
  for (int level = 1; level <= 3; ++level) {
    const int end = static_cast<int>(m.size());
    for (int k = 1; k <= end; ++k) {
      if (m[k - 1].level != level || m[k - 1].married || !rng.chance(marry[level])) continue;
      const int s = add(0, m[k - 1].sex == 1 ? 2 : 1, -1);
      m[k - 1].married = m[s - 1].married = true;
      if (m[k - 1].sex == 1)
        children(k, s);
      else
        children(s, k);
    }
  }
  prep::Pedigree pp;
  prep::Family fam;
  fam.id = "deep";
  for (std::size_t i = 0; i < m.size(); ++i) {
    prep::Person q;
    q.line = static_cast<long>(i + 1);
    q.id = std::to_string(i + 1);
    q.father_id = std::to_string(m[i].father);
    q.mother_id = std::to_string(m[i].mother);
    q.sex = m[i].sex;
    fam.people.push_back(q);
  }
  pp.families.push_back(fam);
  std::vector<prep::Problem> problems;
  prep::link_families(pp, prep::TableOptions{}, problems);
  EXPECT_TRUE(problems.empty());
  const prep::IwayData L = prep::build_layout(pp);
  pedlik::Family out;
  out.size = L.famoff[1];
  for (int j = L.nucoff[0]; j < L.nucoff[1]; ++j) {
    pedlik::NuclearFamily nf;
    for (int i = L.memoff[static_cast<std::size_t>(j)]; i < L.memoff[static_cast<std::size_t>(j + 1)]; ++i)
      nf.members.push_back(L.member[static_cast<std::size_t>(i)]);
    nf.connector = L.iconn[static_cast<std::size_t>(j)];
    out.nuclear.push_back(nf);
  }
  return out;
}

// Studies of deep pedigrees: a few founder couples each, markers of 6 and
// 12 alleles, half the members untyped (typed errors now and then).
struct DeepCase {
  pedlik::Pedigree ped;
  pedlik::Marker marker;
};
DeepCase deep_case(Random& rng, int round) {
  DeepCase c;
  for (int f = 0; f < 3; ++f) c.ped.families.push_back(deep_family(rng, 1 + (round + f) % 4));
  test::GraphHiding hiding;
  hiding.untyped = round % 3 == 0 ? 0.7 : 0.45;
  hiding.wrong = 0.1;
  hiding.max_assignments = 1L << 62;
  c.marker = test::drop_graph_marker(rng, c.ped, round % 2 == 0 ? 6 : 12, hiding);
  return c;
}

TEST(PlanFolds, EveryWayAgreesWithThePairSumsOnDeepPedigrees) {
  Random rng(911);
  int compared = 0, members = 0;
  for (int round = 0; round < 12; ++round) {
    const DeepCase c = deep_case(rng, round);
    members += static_cast<int>(c.ped.trait.size());
    SCOPED_TRACE("round " + std::to_string(round) + ", K = " + std::to_string(c.marker.K));
    Evaluator ref(c.ped, c.marker, options_of(kWays[0]));
    for (const double theta : {0.0, 0.04, 0.27, 0.5}) {
      const auto y = test::random_parameters(rng, theta);
      const pedlik::Parameters x = {y[0], y[1], y[2], y[3], y[4], y[5]};
      for (const Way& w : kWays) {
        Evaluator ev(c.ped, c.marker, options_of(w));
        for (std::size_t f = 0; f < c.ped.families.size(); ++f) {
          const double r = ref.family_log_likelihood(f, x), v = ev.family_log_likelihood(f, x);
          if (std::isinf(r)) {
            EXPECT_EQ(v, r) << w.name << ", theta " << theta << ", family " << f + 1;
            continue;
          }
          EXPECT_NEAR(v, r, 1e-12 * std::max(1.0, std::fabs(r)))
              << w.name << ", theta " << theta << ", family " << f + 1;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(members, 12 * 3 * 20);
  EXPECT_GT(compared, 12 * 3 * 4 * 3);
}

// At theta 0.5 the marker's part is kept from the first evaluation: each
// later one, with other trait parameters (and allele frequency), equals the
// joint sum there, on deep pedigrees and on pedigree graphs with loops.
TEST(PlanFolds, SplitAtHalfEqualsTheJointSumAsTraitParametersMove) {
  Random rng(919);
  std::vector<DeepCase> cases;
  for (int round = 0; round < 3; ++round) cases.push_back(deep_case(rng, round));
  DeepCase graphs;
  for (const test::GraphShape& shape : test::graph_shapes()) graphs.ped.families.push_back(test::graph_family(rng, shape));
  graphs.marker = test::drop_graph_marker(rng, graphs.ped, 5);
  cases.push_back(graphs);
  int compared = 0;
  for (const DeepCase& c : cases) {
    EvaluatorOptions joint;
    joint.split_unlinked = false;
    Evaluator split(c.ped, c.marker), ref(c.ped, c.marker, joint);
    for (int step = 0; step < 6; ++step) {
      const auto y = test::random_parameters(rng, 0.5);
      const pedlik::Parameters x = {y[0], y[1], y[2], y[3], y[4], y[5]};
      for (std::size_t f = 0; f < c.ped.families.size(); ++f) {
        const double r = ref.family_log_likelihood(f, x), v = split.family_log_likelihood(f, x);
        EXPECT_EQ(ref.joint_log_likelihood(f, x), r);
        if (std::isinf(r)) {
          EXPECT_EQ(v, r) << "step " << step << ", family " << f + 1;
          continue;
        }
        EXPECT_NEAR(v, r, 1e-12 * std::max(1.0, std::fabs(r))) << "step " << step << ", family " << f + 1;
        ++compared;
      }
      // Then, at the same trait parameters, another theta: the joint sum
      // again, with the trait densities.
      pedlik::Parameters z = x;
      z[4] = 0.3;
      for (std::size_t f = 0; f < c.ped.families.size(); ++f)
        EXPECT_EQ(split.family_log_likelihood(f, z), ref.family_log_likelihood(f, z))
            << "step " << step << ", theta 0.3, family " << f + 1;
    }
  }
  EXPECT_GT(compared, 3 * 3 * 6);
}

// New trait values (an adjusted or transformed trait) reach the trait's
// part at theta 0.5, whether it was made before or after they were set.
TEST(PlanFolds, SplitAtHalfFollowsNewTraitValues) {
  Random rng(929);
  const DeepCase c = deep_case(rng, 1);
  std::vector<double> moved = c.ped.trait;
  for (double& y : moved) y = rng.uniform(-3.0, 3.0);  // the unknown ones are not read
  const auto y = test::random_parameters(rng, 0.5);
  const pedlik::Parameters x = {y[0], y[1], y[2], y[3], y[4], y[5]};
  EvaluatorOptions joint;
  joint.split_unlinked = false;
  Evaluator before(c.ped, c.marker), after(c.ped, c.marker), ref(c.ped, c.marker, joint);
  const double old_value = before.log_likelihood(x).lh;  // makes the trait's part
  ref.set_known_traits(moved);
  before.set_known_traits(moved);
  after.set_known_traits(moved);
  const double r = ref.log_likelihood(x).lh;
  EXPECT_GT(std::fabs(r - old_value), 1.0);
  EXPECT_NEAR(before.log_likelihood(x).lh, r, 1e-12 * std::fabs(r));
  EXPECT_NEAR(after.log_likelihood(x).lh, r, 1e-12 * std::fabs(r));
}

}  // namespace
}  // namespace mglink
