#include "pedigree_likelihood/evaluator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "likelihood/portable_math.hpp"

namespace mglink::pedlik {

namespace {

std::size_t idx(long i) { return static_cast<std::size_t>(i); }

}  // namespace

Evaluator::Evaluator(const Pedigree& ped, const Marker& marker, bool recode)
    : Evaluator(ped, marker, EvaluatorOptions{recode}) {}

Evaluator::Evaluator(const Pedigree& ped, const Marker& marker, const EvaluatorOptions& options)
    : families_(ped.families), split_unlinked_(options.split_unlinked), fold_way_(options.fold_way) {
  const std::string fault = check_study(ped, marker);
  if (!fault.empty()) throw std::invalid_argument(fault);
  tables_.reserve(families_.size());
  plans_.resize(families_.size());
  left_out_.assign(families_.size(), 0);
  long first = 0;
  for (std::size_t f = 0; f < families_.size(); ++f) {
    const Family& fam = families_[f];
    FamilyTable t = build_family_table(fam, first, marker, options.recode);
    for (int e = 1; e <= fam.size; ++e) t.trait[idx(e - 1)] = ped.trait[idx(first + e - 1)];
    pairs_.emplace_back();
    for (const NuclearFamily& nf : fam.nuclear) {
      if (nf.members.size() < 3) {
        pairs_.back().emplace_back();
        continue;
      }
      const int e1 = nf.members[0], e2 = nf.members[1];
      const int c = nf.connector != 0 ? nf.connector : e1;
      pairs_.back().push_back(c == e2 ? pair_list(t, nf, e2, e1, options.fold_way)
                                   : pair_list(t, nf, e1, e2, options.fold_way));
    }
    if (!fam.has_plan()) {
      plans_[f] = plan_elimination(fam, t, options.order_seed, options.couple_way);
      if (plans_[f].cost > options.max_family_cost || std::isinf(plans_[f].cost)) {
        left_out_[f] = 1;
        plans_[f].steps.clear();  // keeps its cost, frees its steps
        plans_[f].factors.clear();
      }
    }
    lay_out_runs(t);
    tables_.push_back(std::move(t));
    dens_first_.push_back(first);
    first += fam.size;
  }
  known_.resize(idx(first));
  for (long i = 0; i < first; ++i) known_[idx(i)] = ped.trait[idx(i)] > TRAIT_UNKNOWN ? 1 : 0;
  marker_ll_.assign(families_.size(), std::numeric_limits<double>::quiet_NaN());
  dens_.assign(idx(3 * first), 0.0);
  dens_at_.resize(families_.size());
  dens_valid_.assign(families_.size(), 0);
}

void Evaluator::set_known_traits(const std::vector<double>& trait) {
  for (std::size_t f = 0; f < tables_.size(); ++f) {
    FamilyTable& t = tables_[f];
    const long first = dens_first_[f];
    for (std::size_t e = 0; e < t.trait.size(); ++e)
      if (known_[idx(first) + e] != 0) t.trait[e] = trait[idx(first) + e];
    dens_valid_[f] = 0;
  }
  if (trait_alone_) trait_alone_->set_known_traits(trait);
}

long Evaluator::slots() const {
  long n = 0;
  for (const FamilyTable& t : tables_) n += static_cast<long>(t.slots.size());
  return n;
}

// The weights mglink's individual densities give: the trait density alone
// for a child, genotype frequency times density for everyone else.
void Evaluator::starting_weights(std::size_t f, const Parameters& x) {
  const FamilyTable& t = tables_[f];
  const int R = t.R, H = 2 * R;
  const int members = static_cast<int>(t.founder.size());
  sc_.hf.resize(idx(H));
  for (int c = 0; c < R; ++c) {
    sc_.hf[idx(c)] = x[0] * t.class_frequency[idx(c)];
    sc_.hf[idx(R + c)] = (1.0 - x[0]) * t.class_frequency[idx(c)];
  }
  // The densities depend on the means and the variance only: kept from the
  // last evaluation of the family when those are the same (a search moves
  // one parameter at a time, and theta and the allele frequency often).
  const std::array<double, 4> at = {x[1], x[2], x[3], x[5]};
  double* dens = dens_.data() + 3 * dens_first_[f];
  if (marker_alone_ || !dens_valid_[f] || std::memcmp(at.data(), dens_at_[f].data(), sizeof at) != 0) {
    const double r = 1.0 / std::sqrt(x[5]);
    const char* known = known_.data() + dens_first_[f];
    for (int e = 0; e < members; ++e) {
      const double y = t.trait[idx(e)];
      for (int g = 0; g < 3; ++g) {
        double d = 1.0;
        if (known[e] != 0 && !marker_alone_) {
          const double z = (x[1 + g] - y) * r;
          d = exp_portable(-(z * z) * 0.5) * r;
        }
        dens[3 * e + g] = d;
      }
    }
    dens_at_[f] = at;
    dens_valid_[f] = marker_alone_ ? 0 : 1;
  }
  sc_.w.resize(t.slots.size());
  for (int e = 1; e <= members; ++e) {
    const double* d = dens + 3 * (e - 1);
    const bool founder = t.founder[idx(e - 1)] != 0;
    for (int s = t.first(e); s < t.last(e); ++s) {
      const Slot& sl = t.slots[idx(s)];
      double w = d[sl.major];
      if (founder) {
        const double fa = sc_.hf[sl.a], fb = sc_.hf[sl.b];
        const double g = sl.a == sl.b ? fa * fb : fa * fb + fb * fa;
        w = w * g;
      }
      sc_.w[idx(s)] = w;
    }
  }
}

// The weights of the children from entry `from` on, as H x H matrices
// indexed by the two haplotypes in either order.
void Evaluator::load_children(const FamilyTable& t, const NuclearFamily& nf, std::size_t from) {
  const std::size_t H = idx(t.haplotypes());
  const std::size_t n = nf.members.size() > from ? nf.members.size() - from : 0;
  if (sc_.kid.size() < n * H * H) sc_.kid.resize(n * H * H, 0.0);
  if (sc_.va.size() < n * H) sc_.va.resize(n * H, 0.0);
  for (std::size_t k = 0; k < n; ++k) {
    double* M = &sc_.kid[k * H * H];
    const int h = nf.members[from + k];
    for (int s = t.first(h); s < t.last(h); ++s) {
      const Slot& sl = t.slots[idx(s)];
      M[sl.a * H + sl.b] = sc_.w[idx(s)];
      M[sl.b * H + sl.a] = sc_.w[idx(s)];
    }
  }
}

void Evaluator::clear_children(const FamilyTable& t, const NuclearFamily& nf, std::size_t from) {
  const std::size_t H = idx(t.haplotypes());
  for (std::size_t k = 0; from + k < nf.members.size(); ++k) {
    double* M = &sc_.kid[k * H * H];
    const int h = nf.members[from + k];
    for (int s = t.first(h); s < t.last(h); ++s) {
      const Slot& sl = t.slots[idx(s)];
      M[sl.a * H + sl.b] = 0.0;
      M[sl.b * H + sl.a] = 0.0;
    }
  }
}

// The haplotypes member m can transmit (over its slots of nonzero weight),
// into sc_.ys; returns their number.
std::size_t Evaluator::transmitted(const FamilyTable& t, int m) {
  const std::size_t H = idx(t.haplotypes());
  sc_.seen.assign(H, 0);
  sc_.ys.clear();
  for (int v = t.first(m); v < t.last(m); ++v) {
    if (sc_.w[idx(v)] == 0.0) continue;
    const Slot& sv = t.slots[idx(v)];
    for (int j = 0; j < sv.nt; ++j)
      if (!sc_.seen[sv.hap[j]]) {
        sc_.seen[sv.hap[j]] = 1;
        sc_.ys.push_back(sv.hap[j]);
      }
  }
  return sc_.ys.size();
}

// out[h] = the sum over member m's slots v of w(v) T_v(h): the weight of
// everything m can pass on with haplotype h, as one child sees it.
void Evaluator::transmission_sums(const FamilyTable& t, int m, double* out) {
  const std::size_t H = idx(t.haplotypes());
  std::fill(out, out + H, 0.0);
  for (int v = t.first(m); v < t.last(m); ++v) {
    const double w = sc_.w[idx(v)];
    if (w == 0.0) continue;
    const Slot& sv = t.slots[idx(v)];
    for (int j = 0; j < sv.nt; ++j) out[sv.hap[j]] = out[sv.hap[j]] + w * tp_[sv.prob[j]];
  }
}

// out[i * H + j] = the sum over member m's slots v of w(v) T_v(i) T_v(j):
// the same for two children, haplotype i to one and j to the other.
void Evaluator::pair_transmission_sums(const FamilyTable& t, int m, double* out) {
  const std::size_t H = idx(t.haplotypes());
  std::fill(out, out + H * H, 0.0);
  for (int v = t.first(m); v < t.last(m); ++v) {
    const double w = sc_.w[idx(v)];
    if (w == 0.0) continue;
    const Slot& sv = t.slots[idx(v)];
    for (int i = 0; i < sv.nt; ++i) {
      const double wi = w * tp_[sv.prob[i]];
      double* row = out + sv.hap[i] * H;
      for (int j = 0; j < sv.nt; ++j) row[sv.hap[j]] = row[sv.hap[j]] + wi * tp_[sv.prob[j]];
    }
  }
}

namespace {

double slot_count(const FamilyTable& t, int m) { return static_cast<double>(t.last(m) - t.first(m)); }

// rows[i * H + :] += w * from[j * H + :] for every genotype {i, j} of
// member k, w its weight (both orders): the product of k's weights, as the
// symmetric matrix K(i, j), with the H x H table `from`.
void add_child_rows(const FamilyTable& t, int k, const double* w, const double* from, std::size_t H, double* rows) {
  for (int s = t.first(k); s < t.last(k); ++s) {
    const double wk = w[idx(s)];
    if (wk == 0.0) continue;
    const Slot& sl = t.slots[idx(s)];
    double* ra = rows + sl.a * H;
    const double* fb = from + sl.b * H;
    for (std::size_t h = 0; h < H; ++h) ra[h] = ra[h] + wk * fb[h];
    if (sl.a == sl.b) continue;
    double* rb = rows + sl.b * H;
    const double* fa = from + sl.a * H;
    for (std::size_t h = 0; h < H; ++h) rb[h] = rb[h] + wk * fa[h];
  }
}

}  // namespace

// A nuclear family of one or two children folded onto parent c through the
// haplotypes the other parent o passes on, when that costs fewer terms than
// the sum over pairs of parental slots; false (nothing done) otherwise.
// One child: W(u) = sum_x T_u(x) g(x), g(x) = sum_y K(x, y) m_o(y), m_o the
// transmission sums of o.  Two children: W(u) = sum_{x1, x2} T_u(x1) T_u(x2)
// Z(x1, x2), Z = K1 P_o K2', P_o the pair transmission sums of o.  The same
// sums as fold_onto_parent, in another order.
bool Evaluator::fold_onto_parent_by_haplotypes(const FamilyTable& t, const NuclearFamily& nf, double kept, int c,
                                               int o) {
  const std::size_t kids = nf.members.size() - 2;
  if (kids == 0 || kids > 2 || fold_way_ == 0 || fold_way_ == 2) return false;
  const std::size_t H = idx(t.haplotypes());
  const double h = static_cast<double>(H), Sc = slot_count(t, c), So = slot_count(t, o);
  if (kids == 2 && fold_way_ < 0) {
    const double pairs = Sc * 2.0 * 4.0 * (h / 2.0) + Sc * So * kept * 2.0 * 3.0;
    const double through = 16.0 * So + 4.0 * h * (slot_count(t, nf.members[2]) + slot_count(t, nf.members[3])) +
                           16.0 * Sc + 3.0 * h * h;
    if (through >= pairs) return false;
  }
  double* w = sc_.w.data();
  const Slot* slots = t.slots.data();
  if (kids == 1) {
    sc_.m1.resize(H);
    sc_.y.assign(H, 0.0);
    transmission_sums(t, o, sc_.m1.data());
    const double* m = sc_.m1.data();
    double* g = sc_.y.data();
    const int k = nf.members[2];
    for (int s = t.first(k); s < t.last(k); ++s) {
      const double wk = w[s];
      const Slot& sl = slots[s];
      g[sl.a] = g[sl.a] + wk * m[sl.b];
      if (sl.a != sl.b) g[sl.b] = g[sl.b] + wk * m[sl.a];
    }
    for (int u = t.first(c); u < t.last(c); ++u) {
      if (w[u] == 0.0) continue;
      w[u] = transmitted_sum(slots[u], tp_, g) * w[u];
    }
    return true;
  }
  sc_.m1.resize(H * H);
  sc_.y.assign(H * H, 0.0);
  sc_.z.assign(H * H, 0.0);
  pair_transmission_sums(t, o, sc_.m1.data());
  // Y(x1, y2) = sum_y1 K1(x1, y1) P_o(y1, y2).
  add_child_rows(t, nf.members[2], w, sc_.m1.data(), H, sc_.y.data());
  // Z(x1, x2) = sum_y2 Y(x1, y2) K2(x2, y2).
  const double* Y = sc_.y.data();
  double* Z = sc_.z.data();
  const int k2 = nf.members[3];
  for (int s = t.first(k2); s < t.last(k2); ++s) {
    const double wk = w[s];
    if (wk == 0.0) continue;
    const Slot& sl = slots[s];
    for (std::size_t x = 0; x < H; ++x) Z[x * H + sl.a] = Z[x * H + sl.a] + wk * Y[x * H + sl.b];
    if (sl.a == sl.b) continue;
    for (std::size_t x = 0; x < H; ++x) Z[x * H + sl.b] = Z[x * H + sl.b] + wk * Y[x * H + sl.a];
  }
  for (int u = t.first(c); u < t.last(c); ++u) {
    if (w[u] == 0.0) continue;
    const Slot& su = slots[u];
    double W = 0.0;
    for (int i = 0; i < su.nt; ++i) W = W + tp_[su.prob[i]] * transmitted_sum(su, tp_, Z + su.hap[i] * H);
    w[u] = W * w[u];
  }
  return true;
}

// A nuclear family folded onto its first child c through the haplotypes the
// parents pass on, when c has at most one sib and that costs fewer terms
// than the sum over pairs of parental slots; false (nothing done)
// otherwise.  Alone: acc(a, b) = m_1(a) m_2(b).  With sib k: acc(a, b) =
// sum_x P_1(a, x) Y(x, b), Y(x, b) = sum_y K(x, y) P_2(y, b).  The same sums
// as fold_onto_child, in another order.
bool Evaluator::fold_onto_child_by_haplotypes(const FamilyTable& t, const NuclearFamily& nf, double kept) {
  const std::size_t others = nf.members.size() - 3;
  if (others > 1 || fold_way_ == 0 || fold_way_ == 2) return false;
  const int e1 = nf.members[0], e2 = nf.members[1], c = nf.members[2];
  const std::size_t H = idx(t.haplotypes());
  const double h = static_cast<double>(H), S1 = slot_count(t, e1), S2 = slot_count(t, e2), Sc = slot_count(t, c);
  if (others == 1 && fold_way_ < 0) {
    const double pairs = S1 * 4.0 * (h / 2.0) + S1 * S2 * kept * (3.0 + 4.0) + S1 * 4.0 * h;
    const double through = 16.0 * (S1 + S2) + 4.0 * h * slot_count(t, nf.members[3]) + 2.0 * h * Sc + 3.0 * h * h;
    if (through >= pairs) return false;
  }
  double* w = sc_.w.data();
  const Slot* slots = t.slots.data();
  if (others == 0) {
    sc_.m1.resize(H);
    sc_.m2.resize(H);
    transmission_sums(t, e1, sc_.m1.data());
    transmission_sums(t, e2, sc_.m2.data());
    const double* f = sc_.m1.data();
    const double* m = sc_.m2.data();
    for (int u = t.first(c); u < t.last(c); ++u) {
      const Slot& su = slots[u];
      const double W = su.a == su.b ? f[su.a] * m[su.a] : f[su.a] * m[su.b] + f[su.b] * m[su.a];
      w[u] = W * w[u];
    }
    return true;
  }
  sc_.m1.resize(H * H);
  sc_.m2.resize(H * H);
  sc_.y.assign(H * H, 0.0);
  pair_transmission_sums(t, e1, sc_.m1.data());
  pair_transmission_sums(t, e2, sc_.m2.data());
  add_child_rows(t, nf.members[3], w, sc_.m2.data(), H, sc_.y.data());
  const double* P1 = sc_.m1.data();
  const double* Y = sc_.y.data();
  auto acc = [P1, Y, H](std::size_t a, std::size_t b) {
    const double* p = P1 + a * H;
    double v = 0.0;
    for (std::size_t x = 0; x < H; ++x) v = v + p[x] * Y[x * H + b];
    return v;
  };
  for (int u = t.first(c); u < t.last(c); ++u) {
    const Slot& su = slots[u];
    const double W = su.a == su.b ? acc(su.a, su.a) : acc(su.a, su.b) + acc(su.b, su.a);
    w[u] = W * w[u];
  }
  return true;
}

namespace {

// The children's products of the three or four slots of a run: per child
// its values at the haplotypes the run's parent genotypes transmit, each
// slot's terms in their order (q[3] only for a run heterozygous at both
// loci).
template <int N, class Run>
inline void run_products(const Run& run, const double* tp, const double* va, std::size_t H, std::size_t kids,
                         double q[4]) {
  const std::size_t n = N > 0 ? static_cast<std::size_t>(N) : kids;
  const double one = tp[PROB_ONE], half = tp[PROB_HALF], P = tp[PROB_PARENTAL], Q = tp[PROB_RECOMBINANT];
  if (run.het) {
    double q0 = 1.0, q1 = 1.0, q2 = 1.0, q3 = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double* row = va + k * H;
      const double A = row[run.h[0]], B = row[run.h[1]], C = row[run.h[2]], D = row[run.h[3]];
      q0 = q0 * (half * A + half * B);                // {1m, 1n}
      q1 = q1 * (((P * A + P * D) + Q * B) + Q * C);  // {1m, 2n}: recombinants 1n, 2m
      q2 = q2 * (((P * B + P * C) + Q * D) + Q * A);  // {1n, 2m}: recombinants 2n, 1m
      q3 = q3 * (half * C + half * D);                // {2m, 2n}
    }
    q[0] = q0, q[1] = q1, q[2] = q2, q[3] = q3;
  } else {
    double q0 = 1.0, q1 = 1.0, q2 = 1.0;
    for (std::size_t k = 0; k < n; ++k) {
      const double* row = va + k * H;
      const double A = row[run.h[0]], C = row[run.h[1]];
      q0 = q0 * (one * A);              // {1m, 1m}
      q1 = q1 * (half * A + half * C);  // {1m, 2m}
      q2 = q2 * (one * C);              // {2m, 2m}
    }
    q[0] = q0, q[1] = q1, q[2] = q2, q[3] = 0.0;
  }
}

// W plus the sum over the slots of runs from `r` on that start before v1 of
// w(v) times the children's product, run by run: each child's four values
// read once, each slot's sum with its own terms in their order.
template <int N, class Run>
inline double run_pair_sum(const Run* runs, std::size_t nruns, std::size_t r, int v1, const double* w,
                           const double* tp, const double* va, std::size_t H, std::size_t kids, double W) {
  for (; r < nruns && runs[r].first < v1; ++r) {
    const Run& run = runs[r];
    const int s = run.first;
    double q[4];
    run_products<N>(run, tp, va, H, kids, q);
    W = W + w[s] * q[0];
    W = W + w[s + 1] * q[1];
    W = W + w[s + 2] * q[2];
    if (run.het) W = W + w[s + 3] * q[3];
  }
  return W;
}

// pair_spread run by run: r[h] += the children's product times w(x) times
// the probability that x transmits h, slot by slot in its haplotypes' order.
template <int N, class Run>
inline void run_pair_spread(const Run* runs, std::size_t nruns, std::size_t r, int x1, const double* w,
                            const double* tp, const double* va, std::size_t H, std::size_t kids, double* acc) {
  const double one = tp[PROB_ONE], half = tp[PROB_HALF], P = tp[PROB_PARENTAL], Q = tp[PROB_RECOMBINANT];
  for (; r < nruns && runs[r].first < x1; ++r) {
    const Run& run = runs[r];
    const int s = run.first;
    if (run.het) {
      const std::size_t h1m = run.h[0], h1n = run.h[1], h2m = run.h[2], h2n = run.h[3];
      double q[4];
      run_products<N>(run, tp, va, H, kids, q);
      const double R0 = q[0] * w[s], R1 = q[1] * w[s + 1], R2 = q[2] * w[s + 2], R3 = q[3] * w[s + 3];
      acc[h1m] = acc[h1m] + R0 * half;
      acc[h1n] = acc[h1n] + R0 * half;
      acc[h1m] = acc[h1m] + R1 * P;
      acc[h2n] = acc[h2n] + R1 * P;
      acc[h1n] = acc[h1n] + R1 * Q;
      acc[h2m] = acc[h2m] + R1 * Q;
      acc[h1n] = acc[h1n] + R2 * P;
      acc[h2m] = acc[h2m] + R2 * P;
      acc[h2n] = acc[h2n] + R2 * Q;
      acc[h1m] = acc[h1m] + R2 * Q;
      acc[h2m] = acc[h2m] + R3 * half;
      acc[h2n] = acc[h2n] + R3 * half;
    } else {
      const std::size_t h1m = run.h[0], h2m = run.h[1];
      double q[4];
      run_products<N>(run, tp, va, H, kids, q);
      const double R0 = q[0] * w[s], R1 = q[1] * w[s + 1], R2 = q[2] * w[s + 2];
      acc[h1m] = acc[h1m] + R0 * one;
      acc[h1m] = acc[h1m] + R1 * half;
      acc[h2m] = acc[h2m] + R1 * half;
      acc[h2m] = acc[h2m] + R2 * one;
    }
  }
}

}  // namespace

// The runs of the family table's slots (Run), checked against the slots
// themselves (build_family_table lays them out so; anything else is a
// fault of this code).
void Evaluator::lay_out_runs(const FamilyTable& t) {
  std::vector<Run> runs;
  std::vector<int> at(t.slots.size(), 0);
  const int R = t.R;
  auto same = [](const Slot& s, int a, int b, int nt, const int* hap, const int* prob) {
    if (s.a != a || s.b != b || s.nt != nt) return false;
    for (int j = 0; j < nt; ++j)
      if (s.hap[j] != hap[j] || s.prob[j] != prob[j]) return false;
    return true;
  };
  bool ok = true;
  for (std::size_t s = 0; s < t.slots.size() && ok;) {
    const Slot& s0 = t.slots[s];
    const int m = s0.a % R, n = s0.b % R;
    Run run;
    run.first = static_cast<int>(s);
    if (m == n) {
      const int h1 = m, h2 = R + m;
      const int hp0[1] = {h1}, hp1[2] = {h1, h2}, hp2[1] = {h2};
      const int one[1] = {PROB_ONE}, half[2] = {PROB_HALF, PROB_HALF};
      ok = s + 3 <= t.slots.size() && same(t.slots[s], h1, h1, 1, hp0, one) &&
           same(t.slots[s + 1], h1, h2, 2, hp1, half) && same(t.slots[s + 2], h2, h2, 1, hp2, one);
      run.het = false;
      run.h[0] = static_cast<std::uint8_t>(h1);
      run.h[1] = static_cast<std::uint8_t>(h2);
    } else {
      const int a = m, b = n, c = R + m, d = R + n;  // 1m, 1n, 2m, 2n
      const int hp0[2] = {a, b}, hp1[4] = {a, d, b, c}, hp2[4] = {b, c, d, a}, hp3[2] = {c, d};
      const int half[2] = {PROB_HALF, PROB_HALF};
      const int dh[4] = {PROB_PARENTAL, PROB_PARENTAL, PROB_RECOMBINANT, PROB_RECOMBINANT};
      ok = m < n && s + 4 <= t.slots.size() && same(t.slots[s], a, b, 2, hp0, half) &&
           same(t.slots[s + 1], a, d, 4, hp1, dh) && same(t.slots[s + 2], b, c, 4, hp2, dh) &&
           same(t.slots[s + 3], c, d, 2, hp3, half);
      run.het = true;
      run.h[0] = static_cast<std::uint8_t>(a);
      run.h[1] = static_cast<std::uint8_t>(b);
      run.h[2] = static_cast<std::uint8_t>(c);
      run.h[3] = static_cast<std::uint8_t>(d);
    }
    if (!ok) break;
    const std::size_t len = run.het ? 4 : 3;
    for (std::size_t i = 0; i < len; ++i) at[s + i] = static_cast<int>(runs.size());
    runs.push_back(run);
    s += len;
  }
  // Runs must not straddle members: each member's slots start a run.
  for (std::size_t e = 0; ok && e + 1 < t.slot_begin.size(); ++e) {
    const int b = t.slot_begin[e];
    if (b < static_cast<int>(t.slots.size()) && runs[idx(at[idx(b)])].first != b) ok = false;
  }
  if (!ok) throw std::logic_error("a family table's slots are not laid out by marker genotype");
  runs_.push_back(std::move(runs));
  run_at_.push_back(std::move(at));
}

Evaluator::PairList Evaluator::pair_list(const FamilyTable& t, const NuclearFamily& nf, int outer, int inner,
                                         int fold_way) {
  PairList pl;
  const long So = t.last(outer) - t.first(outer), Si = t.last(inner) - t.first(inner);
  if (nf.members.size() < 3 || fold_way == 0 || fold_way == 1 || (fold_way < 0 && So * Si < 4096)) return pl;
  const int R = t.R;
  // A slot's marker genotype, as m * R + n with classes m <= n.
  auto marker = [&t, R](int s) {
    const int a = t.slots[idx(s)].a % R, b = t.slots[idx(s)].b % R;
    return std::min(a, b) * R + std::max(a, b);
  };
  // The runs of a member's slots with one marker genotype (their starts,
  // then the end).
  auto runs = [&](int m) {
    std::vector<int> starts;
    for (int s = t.first(m); s < t.last(m); ++s)
      if (s == t.first(m) || marker(s) != marker(s - 1)) starts.push_back(s);
    starts.push_back(t.last(m));
    return starts;
  };
  const std::vector<int> ro = runs(outer), ri = runs(inner);
  const std::size_t kids = nf.members.size() - 2;
  std::vector<char> has(kids * idx(R * R), 0);
  for (std::size_t k = 0; k < kids; ++k) {
    const int e = nf.members[2 + k];
    for (int s = t.first(e); s < t.last(e); ++s) has[k * idx(R * R) + idx(marker(s))] = 1;
  }
  // With at most 64 classes, per child and class i the classes j with {i, j}
  // in its list, as bits.
  std::vector<std::uint64_t> with;
  if (R <= 64) {
    with.assign(kids * idx(R), 0);
    for (std::size_t k = 0; k < kids; ++k)
      for (int i = 0; i < R; ++i)
        for (int j = 0; j < R; ++j)
          if (has[k * idx(R * R) + idx(std::min(i, j) * R + std::max(i, j))])
            with[k * idx(R) + idx(i)] |= std::uint64_t{1} << j;
  }
  auto compatible = [&](int g1, int g2) {
    const int p[2] = {g1 / R, g1 % R}, q[2] = {g2 / R, g2 % R};
    if (!with.empty()) {
      const std::uint64_t qs = (std::uint64_t{1} << q[0]) | (std::uint64_t{1} << q[1]);
      for (std::size_t k = 0; k < kids; ++k)
        if (((with[k * idx(R) + idx(p[0])] | with[k * idx(R) + idx(p[1])]) & qs) == 0) return false;
      return true;
    }
    for (std::size_t k = 0; k < kids; ++k) {
      bool hit = false;
      for (int i : p)
        for (int j : q) hit = hit || has[k * idx(R * R) + idx(std::min(i, j) * R + std::max(i, j))] != 0;
      if (!hit) return false;
    }
    return true;
  };
  long kept = 0;
  pl.begin.push_back(0);
  for (std::size_t r = 0; r + 1 < ro.size(); ++r) {
    const int g1 = marker(ro[r]);
    for (std::size_t q = 0; q + 1 < ri.size(); ++q) {
      if (!compatible(g1, marker(ri[q]))) continue;
      kept += (ro[r + 1] - ro[r]) * (ri[q + 1] - ri[q]);
      const bool joins = pl.ranges.size() > idx(pl.begin.back()) && pl.ranges.back()[1] == ri[q];
      if (joins)
        pl.ranges.back()[1] = ri[q + 1];
      else
        pl.ranges.push_back({ri[q], ri[q + 1]});
    }
    pl.begin.push_back(static_cast<int>(pl.ranges.size()));
  }
  const double limit = fold_way == 2 ? 1.0 : 0.75;
  if (static_cast<double>(kept) >= limit * static_cast<double>(So * Si)) return PairList{};
  for (std::size_t r = 0; r + 1 < ro.size(); ++r)
    for (int s = ro[r]; s < ro[r + 1]; ++s) pl.run_of.push_back(static_cast<int>(r));
  // Per run, the haplotypes its listed partners' slots transmit.
  std::vector<char> seen(idx(t.haplotypes()), 0);
  pl.ys_begin.push_back(0);
  for (std::size_t r = 0; r + 1 < ro.size(); ++r) {
    const std::size_t at = pl.ys.size();
    for (int e = pl.begin[r]; e < pl.begin[r + 1]; ++e)
      for (int v = pl.ranges[idx(e)][0]; v < pl.ranges[idx(e)][1]; ++v) {
        const Slot& sv = t.slots[idx(v)];
        for (int j = 0; j < sv.nt; ++j)
          if (!seen[sv.hap[j]]) {
            seen[sv.hap[j]] = 1;
            pl.ys.push_back(sv.hap[j]);
          }
      }
    for (std::size_t i = at; i < pl.ys.size(); ++i) seen[pl.ys[i]] = 0;
    pl.ys_begin.push_back(static_cast<int>(pl.ys.size()));
  }
  pl.kept = static_cast<double>(kept) / static_cast<double>(So * Si);
  return pl;
}

// va[k][y] for the children from entry `from` on: child k's weight summed
// over the haplotypes x slot s transmits, sum_x T_s(x) K_k(x, y), for the y
// in ys (the rest zero; with only_ys, the rest is left as it is, for a
// caller that reads only the y in ys).  From the child's H x H matrix, or, when the child
// has fewer genotypes than that reads, from its slots.
void Evaluator::children_against(const FamilyTable& t, const NuclearFamily& nf, std::size_t from, const Slot& s,
                                 const std::uint8_t* ys, std::size_t ny, bool only_ys) {
  const std::size_t H = idx(t.haplotypes());
  const std::size_t kids = nf.members.size() - from;
  bool scatter = false;
  for (std::size_t k = 0; k < kids; ++k) {
    const int c = nf.members[from + k];
    if (2 * (t.last(c) - t.first(c)) < static_cast<long>(s.nt * ny)) scatter = true;
  }
  if (scatter) {
    sc_.tu.resize(H, 0.0);  // zero between uses
    for (int j = 0; j < s.nt; ++j) sc_.tu[s.hap[j]] = tp_[s.prob[j]];
  }
  const double* T = sc_.tu.data();
  const double* w = sc_.w.data();
  for (std::size_t k = 0; k < kids; ++k) {
    double* out = &sc_.va[k * H];
    const int c = nf.members[from + k];
    if (only_ys)
      for (std::size_t i = 0; i < ny; ++i) out[ys[i]] = 0.0;
    else
      std::fill(out, out + H, 0.0);
    if (2 * (t.last(c) - t.first(c)) >= static_cast<long>(s.nt * ny)) {
      transmitted_against(s, tp_, &sc_.kid[k * H * H], H, ys, ny, out);
      continue;
    }
    for (int u = t.first(c); u < t.last(c); ++u) {
      const Slot& sl = t.slots[idx(u)];
      const double wk = w[u];
      out[sl.b] = out[sl.b] + T[sl.a] * wk;
      if (sl.a != sl.b) out[sl.a] = out[sl.a] + T[sl.b] * wk;
    }
  }
  if (scatter)
    for (int j = 0; j < s.nt; ++j) sc_.tu[s.hap[j]] = 0.0;
}

// Connector c is a parent, o the other parent: W(u) = sum over o's slots v
// of w(v) times the product over the children of the probability-weighted
// sum of the child's weights over the haplotype pairs u and v transmit
// (only the v of pl that can have the children with u: the other terms are
// zero).
void Evaluator::fold_onto_parent(const FamilyTable& t, const NuclearFamily& nf, const PairList& pl, int c, int o) {
  if (fold_onto_parent_by_haplotypes(t, nf, pl.kept, c, o)) return;
  const std::size_t H = idx(t.haplotypes());
  const std::size_t kids = nf.members.size() - 2;
  load_children(t, nf, 2);
  double* w = sc_.w.data();
  const Slot* slots = t.slots.data();
  const std::size_t ny = transmitted(t, o);
  const std::uint8_t* ys = sc_.ys.data();
  const std::array<int, 2> everyone = {t.first(o), t.last(o)};
  const std::vector<Run>& runs = runs_[idx(&t - tables_.data())];
  const int* run_at = run_at_[idx(&t - tables_.data())].data();
  const double* va = sc_.va.data();
  for (int u = t.first(c); u < t.last(c); ++u) {
    if (w[u] == 0.0) continue;
    const Slot& su = slots[u];
    const std::array<int, 2>* r0 = &everyone;
    const std::array<int, 2>* r1 = r0 + 1;
    if (!pl.empty()) {
      const int run = pl.run_of[idx(u - t.first(c))];
      r0 = pl.ranges.data() + pl.begin[idx(run)];
      r1 = pl.ranges.data() + pl.begin[idx(run + 1)];
    }
    if (r0 == r1) {  // no partner can have the children with u
      w[u] = 0.0 * w[u];
      continue;
    }
    // va[k][y]: child k's weight summed over the haplotypes u transmits,
    // against haplotype y from the other parent (only the y it transmits,
    // or, with a pair list, the y its slots listed for u's run transmit).
    if (pl.empty()) {
      children_against(t, nf, 2, su, ys, ny, false);
    } else {
      const int run = pl.run_of[idx(u - t.first(c))];
      const int y0 = pl.ys_begin[idx(run)], y1 = pl.ys_begin[idx(run + 1)];
      children_against(t, nf, 2, su, pl.ys.data() + y0, idx(y1 - y0), true);
    }
    double W = 0.0;
    for (const std::array<int, 2>* r = r0; r != r1; ++r) {
      const std::size_t first = idx(run_at[(*r)[0]]);
      switch (kids) {
        case 1: W = run_pair_sum<1>(runs.data(), runs.size(), first, (*r)[1], w, tp_, va, H, kids, W); break;
        case 2: W = run_pair_sum<2>(runs.data(), runs.size(), first, (*r)[1], w, tp_, va, H, kids, W); break;
        case 3: W = run_pair_sum<3>(runs.data(), runs.size(), first, (*r)[1], w, tp_, va, H, kids, W); break;
        default: W = run_pair_sum<0>(runs.data(), runs.size(), first, (*r)[1], w, tp_, va, H, kids, W); break;
      }
    }
    w[u] = W * w[u];
  }
  clear_children(t, nf, 2);
}

// Connector is the first child: for each slot v of parent 1, the slots x
// of parent 2 that can have the children with it (pl), with the product Q
// over the other children, add w(x) Q over the haplotypes x transmits into
// r; r, times w(v), is split over the haplotypes v transmits into acc; the
// connector's genotype {a, b} then collects acc[a][b] + acc[b][a].
void Evaluator::fold_onto_child(const FamilyTable& t, const NuclearFamily& nf, const PairList& pl) {
  if (fold_onto_child_by_haplotypes(t, nf, pl.kept)) return;
  const std::size_t H = idx(t.haplotypes());
  const int e1 = nf.members[0], e2 = nf.members[1], c = nf.members[2];
  const std::size_t kids = nf.members.size() - 3;
  load_children(t, nf, 3);
  sc_.acc.assign(H * H, 0.0);
  sc_.m1.assign(H, 0.0);
  double* acc = sc_.acc.data();
  double* r = sc_.m1.data();
  double* w = sc_.w.data();
  const Slot* slots = t.slots.data();
  const std::size_t ny = transmitted(t, e2);
  const std::uint8_t* ys = sc_.ys.data();
  const std::array<int, 2> everyone = {t.first(e2), t.last(e2)};
  const std::vector<Run>& runs = runs_[idx(&t - tables_.data())];
  const int* run_at = run_at_[idx(&t - tables_.data())].data();
  const double* va = sc_.va.data();
  for (int v = t.first(e1); v < t.last(e1); ++v) {
    if (w[v] == 0.0) continue;
    const Slot& sv = slots[v];
    const std::array<int, 2>* r0 = &everyone;
    const std::array<int, 2>* r1 = r0 + 1;
    if (!pl.empty()) {
      const int run = pl.run_of[idx(v - t.first(e1))];
      r0 = pl.ranges.data() + pl.begin[idx(run)];
      r1 = pl.ranges.data() + pl.begin[idx(run + 1)];
    }
    if (r0 == r1) continue;  // no partner can have the children with v
    if (pl.empty()) {
      children_against(t, nf, 3, sv, ys, ny, false);
    } else {
      const int run = pl.run_of[idx(v - t.first(e1))];
      const int y0 = pl.ys_begin[idx(run)], y1 = pl.ys_begin[idx(run + 1)];
      children_against(t, nf, 3, sv, pl.ys.data() + y0, idx(y1 - y0), true);
    }
    for (std::size_t i = 0; i < ny; ++i) r[ys[i]] = 0.0;
    for (const std::array<int, 2>* rg = r0; rg != r1; ++rg) {
      const std::size_t first = idx(run_at[(*rg)[0]]);
      switch (kids) {
        case 1: run_pair_spread<1>(runs.data(), runs.size(), first, (*rg)[1], w, tp_, va, H, kids, r); break;
        case 2: run_pair_spread<2>(runs.data(), runs.size(), first, (*rg)[1], w, tp_, va, H, kids, r); break;
        default: run_pair_spread<0>(runs.data(), runs.size(), first, (*rg)[1], w, tp_, va, H, kids, r); break;
      }
    }
    for (int i = 0; i < sv.nt; ++i) {
      const double pi = tp_[sv.prob[i]] * w[v];
      double* row = acc + sv.hap[i] * H;
      for (std::size_t j = 0; j < ny; ++j) row[ys[j]] = row[ys[j]] + pi * r[ys[j]];
    }
  }
  for (int u = t.first(c); u < t.last(c); ++u) {
    const Slot& su = slots[u];
    const double W = su.a == su.b ? acc[su.a * H + su.a] : acc[su.a * H + su.b] + acc[su.b * H + su.a];
    w[u] = W * w[u];
  }
  clear_children(t, nf, 3);
}

// At theta 0.5 a parent passes on its marker allele and its major allele
// independently, each with probability 1/2, and the founders' two-locus
// genotype frequencies are products of the two loci's: every term of the
// likelihood is a marker factor times a trait factor, and the sum over
// joint genotypes is the product of the sums over each locus's (the
// elimination keeps every major-locus genotype with each marker genotype,
// so the joint lists are the product of the two).  The marker's sum is the
// joint one with no trait densities and major allele 1 alone; the trait's
// is that of the study with the marker left out (one class, 3 slots a
// member).  The two agree with the joint sum up to rounding.
double Evaluator::family_log_likelihood(std::size_t f, const Parameters& x) {
  if (left_out_[f]) return 0.0;
  if (!split_unlinked_ || x[4] != 0.5) return joint_log_likelihood(f, x);
  if (std::isnan(marker_ll_[f])) {
    Parameters m = x;
    m[0] = 1.0;
    marker_alone_ = true;
    marker_ll_[f] = joint_log_likelihood(f, m);
    marker_alone_ = false;
  }
  if (!trait_alone_) {
    // The same members known, with the trait values now in force.
    Pedigree ped;
    ped.families = families_;
    for (char k : known_) ped.trait.push_back(k != 0 ? 0.0 : TRAIT_UNKNOWN - 1.0);
    Marker none;
    none.K = 1;
    none.frequency = {1.0};
    none.alleles.assign(ped.trait.size(), {0, 0});
    EvaluatorOptions o;
    o.split_unlinked = false;
    o.fold_way = fold_way_;
    trait_alone_ = std::make_unique<Evaluator>(ped, none, o);
    std::vector<double> now;
    for (const FamilyTable& t : tables_) now.insert(now.end(), t.trait.begin(), t.trait.end());
    trait_alone_->set_known_traits(now);
  }
  if (!std::isfinite(marker_ll_[f])) return marker_ll_[f];
  return marker_ll_[f] + trait_alone_->joint_log_likelihood(f, x);
}

double Evaluator::joint_log_likelihood(std::size_t f, const Parameters& x) {
  if (left_out_[f]) return 0.0;
  const double theta = x[4];
  tp_[PROB_PARENTAL] = 0.5 - theta * 0.5;
  tp_[PROB_RECOMBINANT] = theta * 0.5;
  starting_weights(f, x);
  if (!families_[f].has_plan()) return eliminate(plans_[f], tables_[f], sc_.w.data(), tp_, elim_);
  const FamilyTable& t = tables_[f];
  const Family& fam = families_[f];
  double* w = sc_.w.data();
  double S = 0.0, root = 0.0;
  const std::vector<PairList>& pairs = pairs_[f];
  for (std::size_t j = 0; j < fam.nuclear.size(); ++j) {
    const NuclearFamily& nf = fam.nuclear[j];
    const int e1 = nf.members[0];
    const int c = nf.connector != 0 ? nf.connector : e1;
    if (nf.members.size() >= 2) {
      const int e2 = nf.members[1];
      if (c == e1) {
        fold_onto_parent(t, nf, pairs[j], c, e2);
      } else if (c == e2) {
        fold_onto_parent(t, nf, pairs[j], c, e1);
      } else if (nf.members.size() >= 3) {
        fold_onto_child(t, nf, pairs[j]);
      }
    }
    double T = 0.0;
    for (int u = t.first(c); u < t.last(c); ++u) T = T + w[u];
    if (T == 0.0) return -std::numeric_limits<double>::infinity();
    const double inv = 1.0 / T;
    double T2 = 0.0;
    for (int u = t.first(c); u < t.last(c); ++u) {
      w[u] = w[u] * inv;
      T2 = T2 + w[u];
    }
    S = S + log_portable(T);
    if (nf.connector == 0) root = root + log_portable(T2);
  }
  return S + root;
}

Evaluator::Total Evaluator::log_likelihood(const Parameters& x) {
  Total total;
  for (std::size_t f = 0; f < tables_.size(); ++f) {
    const double v = family_log_likelihood(f, x);
    if (!std::isfinite(v)) {
      total.bad_family = static_cast<int>(f + 1);
      total.bad_value = v;
      return total;
    }
    total.lh = total.lh + v;
  }
  return total;
}

}  // namespace mglink::pedlik
