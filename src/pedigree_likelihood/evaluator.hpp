// The log-likelihood of a study with a marker of K alleles: the model of
// mglink (a major gene of two alleles acting on a normal trait, Hardy-Weinberg
// founders, recombination fraction theta to the marker) with the marker's
// alleles numbered 1..K instead of five.
//
// A family with a peeling plan (study.hpp) is peeled exactly as mglink peels
// it: nuclear family after
// nuclear family in the listed order, each folded onto its connector (a
// parent, or the first child; parent 1 of a root), the connector's weights
// rescaled after every fold and the logarithms of the scale factors summed;
// members in no nuclear family contribute nothing.  The starting weights are
// mglink's too: a member who is a child in some nuclear family gets the trait
// density of its genotype, every other member genotype frequency times
// density; a trait at or below -998 has density factor 1.
//
// A child's probability given its parents is never tabulated per triple of
// genotypes: each parent transmits one of at most four haplotypes (its own
// two with (1 - theta)/2 each and the two recombinants with theta/2 each when
// it is heterozygous at both loci, else its haplotypes with 1/2 each or its
// one haplotype), and the child's weights are looked up by the ordered pair
// of transmitted haplotypes.  The sums run over the slots the family table
// lists (family_table.hpp: recoded classes, eliminated genotypes), skipping
// terms whose weight is zero.
//
// A fold is made the cheapest way by the estimated terms, all giving the
// same sums up to rounding:
// - over pairs of parental slots as above, visiting only the pairs whose
//   marker genotypes can give every child a genotype of its list (listed
//   per nuclear family at construction, when that leaves out at least a
//   quarter of the pairs of a large family); the other pairs add exact
//   zeros at every parameter vector, whatever theta;
// - through haplotype sums, when a parent connector has one or two
//   children or a child connector at most one sib: with m_p(x) = sum_v
//   w(v) T_v(x) and P_p(x, y) = sum_v w(v) T_v(x) T_v(y) over a parent's
//   slots, one child folds onto parent u as sum_x T_u(x) sum_y K(x, y)
//   m_o(y), two as sum T_u(x1) T_u(x2) (K1 P_o K2')(x1, x2); the parents
//   fold onto a lone child as m_1(a) m_2(b), onto a child with one sib k as
//   (P_1 K_k P_2)(a, b) (K the child's weights by haplotype pair): terms of
//   the order of the slots instead of their pairs.
//
// At theta 0.5 the marker and the major locus are inherited independently
// and the likelihood of every family is the product of the marker's (with
// no trait densities: the same at every parameter vector, computed once)
// and the trait's over the major locus alone (the study with the marker
// left out, three slots a member).
//
// A family given as a graph (any pedigree, loops included) is summed out by
// variable elimination over its members' genotypes (graph_elimination.hpp),
// from the same starting weights (genotype frequency times density for a
// member without parents, density for everyone else) and transmissions.
//
// The tables are built once, at construction, for the given marker; an
// evaluation allocates nothing once the scratch has grown to the largest
// family.  One evaluator serves one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "pedigree_likelihood/family_table.hpp"
#include "pedigree_likelihood/graph_elimination.hpp"
#include "pedigree_likelihood/study.hpp"

namespace mglink::pedlik {

struct EvaluatorOptions {
  bool recode = true;  // false keeps one class per allele (for the tests of the recoding)
  // A family given as a graph whose elimination costs more terms than this
  // (EliminationPlan::cost) is left out: it contributes nothing, and
  // left_out() names it; so is one whose plan was abandoned (cost infinity).
  double max_family_cost = std::numeric_limits<double>::infinity();
  std::uint64_t order_seed = 0;  // the elimination order (graph_elimination.hpp)
  int couple_way = -1;           // for tests: every couple step taken, made this way (graph_elimination.hpp)
  // At theta 0.5 the marker and the major locus are inherited apart: the
  // likelihood is then the marker's (the same for every trait parameter,
  // kept) times the trait's over the major locus alone (Evaluator::
  // family_log_likelihood).  false sums over both loci at every theta.
  bool split_unlinked = true;
  // For tests, how the folds of a peeling plan are made: -1 the cheapest way
  // by the estimated terms; 0 every fold over all pairs of parental slots;
  // 1 through haplotype sums wherever the children allow it (one or two of
  // them, or the connector and one sib); 2 over the pairs that can have the
  // children, listed for every fold that leaves any pair out.
  int fold_way = -1;
};

class Evaluator {
 public:
  // Throws std::invalid_argument when check_study finds a fault.
  Evaluator(const Pedigree& ped, const Marker& marker, bool recode = true);
  Evaluator(const Pedigree& ped, const Marker& marker, const EvaluatorOptions& options);

  // The natural logarithm of the likelihood of family f (0-based) at x;
  // minus infinity when the family has likelihood zero; 0 for a family left
  // out.  A family with a plan is peeled by it, one given as a graph summed
  // out by elimination (graph_elimination.hpp).
  double family_log_likelihood(std::size_t f, const Parameters& x);
  // The same over both loci jointly, whatever theta (for the tests of the
  // split at theta 0.5).
  double joint_log_likelihood(std::size_t f, const Parameters& x);

  struct Total {
    double lh = 0.0;        // sum of the family values, in family order
    int bad_family = 0;     // 1-based: the first family whose value is not finite; 0 = none
    double bad_value = 0.0; // and its value (lh is then not meaningful)
  };
  // All families in order; stops at the first family whose log-likelihood
  // is not finite.
  Total log_likelihood(const Parameters& x);

  // Replaces the trait values of the individuals whose value was known at
  // construction (above TRAIT_UNKNOWN) by trait[i] (indexed as
  // Pedigree::trait; other entries are not read); they stay known whatever
  // the new value (an adjusted or transformed trait may take any value).
  void set_known_traits(const std::vector<double>& trait);

  std::size_t families() const { return tables_.size(); }
  // The estimated cost of family f (terms of one evaluation by elimination;
  // 0 for a family peeled by its plan).
  double family_cost(std::size_t f) const { return plans_[f].cost; }
  // Family f is beyond the cost limit and left out.
  bool left_out(std::size_t f) const { return left_out_[f] != 0; }
  const FamilyTable& table(std::size_t f) const { return tables_[f]; }
  // Slots over all families (the size of one evaluation's work).
  long slots() const;

 private:
  // The pairs of parental slots of one nuclear family that can have its
  // children, by marker genotype: for the slots of the parent the fold runs
  // over first (`outer`: the connector when it is a parent, else parent 1),
  // the ranges of the other parent's slots whose marker genotype, with the
  // outer slot's, can give every child a genotype of its list.  The other
  // pairs give every child probability zero whatever the parameters, and
  // the folds skip them; empty (every pair visited) when few pairs are
  // left out or the family is small.
  struct PairList {
    std::vector<int> run_of;    // per slot of outer (from its first): its marker genotype's run
    std::vector<int> begin;     // per run: ranges begin[r] .. begin[r+1]-1
    std::vector<std::array<int, 2>> ranges;  // [first, last) slots of the other parent
    double kept = 1.0;          // the share of the pairs kept
    std::vector<int> ys_begin;  // per run: the haplotypes ys[ys_begin[r]] .. ys[ys_begin[r+1]-1]
    std::vector<std::uint8_t> ys;  // that the slots of its ranges transmit
    bool empty() const { return run_of.empty(); }
  };
  void lay_out_runs(const FamilyTable& t);
  static PairList pair_list(const FamilyTable& t, const NuclearFamily& nf, int outer, int inner, int fold_way);

  struct Scratch {
    std::vector<double> w;      // slot weights of the family being peeled
    std::vector<double> kid;    // child weight matrices, H x H each, zero between folds
    std::vector<double> va;     // per child, a parent slot's transmissions against it
    std::vector<double> acc;    // H x H sums of a fold onto the first child
    std::vector<double> hf;     // haplotype frequencies
    std::vector<std::uint8_t> ys;    // haplotypes the other parent can transmit
    std::vector<std::uint8_t> seen;  // which are listed there
    std::vector<double> m1, m2;      // a parent's weighted transmissions: H each, or H x H for pairs
    std::vector<double> y, z;        // H x H products of a child's weights with them
    std::vector<double> tu;          // what one slot transmits, by haplotype (zero between uses)
  };
  void starting_weights(std::size_t f, const Parameters& x);
  void fold_onto_parent(const FamilyTable& t, const NuclearFamily& nf, const PairList& pl, int c, int o);
  void fold_onto_child(const FamilyTable& t, const NuclearFamily& nf, const PairList& pl);
  bool fold_onto_parent_by_haplotypes(const FamilyTable& t, const NuclearFamily& nf, double kept, int c, int o);
  bool fold_onto_child_by_haplotypes(const FamilyTable& t, const NuclearFamily& nf, double kept);
  void transmission_sums(const FamilyTable& t, int m, double* out);
  void children_against(const FamilyTable& t, const NuclearFamily& nf, std::size_t from, const Slot& s,
                        const std::uint8_t* ys, std::size_t ny, bool only_ys);
  void pair_transmission_sums(const FamilyTable& t, int m, double* out);
  std::size_t transmitted(const FamilyTable& t, int m);
  void load_children(const FamilyTable& t, const NuclearFamily& nf, std::size_t from);
  void clear_children(const FamilyTable& t, const NuclearFamily& nf, std::size_t from);

  std::vector<Family> families_;
  std::vector<FamilyTable> tables_;
  std::vector<std::vector<PairList>> pairs_;  // per family with a plan, per nuclear family
  // Per family, the runs of slots of one marker genotype as the family
  // table lays them out (a homozygote's 3 slots, a heterozygote's 4), with
  // the haplotypes they transmit: {1m, 2m} or {1m, 1n, 2m, 2n} (major allele,
  // class m < n); and each slot's run.  The pair folds sum a run's slots
  // from these four values per child, with the same terms in the same order
  // as slot by slot.
  struct Run {
    int first = 0;    // its first slot
    bool het = false;
    std::uint8_t h[4] = {};
  };
  std::vector<std::vector<Run>> runs_;
  std::vector<std::vector<int>> run_at_;
  // At theta 0.5 (split_unlinked): the study with the marker left out (one
  // allele class, nobody typed), made at the first such evaluation, and each
  // family's marker log-likelihood (NaN until computed): the joint one with
  // every trait unknown and major allele 1 alone.
  bool split_unlinked_ = true;
  int fold_way_ = -1;
  bool marker_alone_ = false;  // starting weights without trait densities
  std::unique_ptr<Evaluator> trait_alone_;
  std::vector<double> marker_ll_;
  std::vector<EliminationPlan> plans_;   // families given as graphs (empty plan otherwise)
  std::vector<char> left_out_;
  // Every member's three trait densities, family after family (from
  // dens_first_[f]), valid for family f at the means and variance dens_at_[f].
  std::vector<double> dens_;
  std::vector<long> dens_first_;
  std::vector<std::array<double, 4>> dens_at_;
  std::vector<char> dens_valid_;
  std::vector<char> known_;  // per individual: a trait value is known
  EliminationScratch elim_;
  double tp_[4] = {1.0, 0.5, 0.5, 0.0};  // probability of each transmission kind
  Scratch sc_;
};

}  // namespace mglink::pedlik
