// A simulated study of deep extended pedigrees, shaped as a real linkage
// study of that kind is: 23 pedigrees of roughly 35 to 130 people over five
// levels of descent, each grown from a few founder couples whose lineages
// are joined by marriages between their children (a tree of marriages, no
// loops), most members of the first levels married to spouses from outside;
// a marker of 16 alleles, a few of them common; a normal trait under a major
// gene linked to the marker.
//
// Levels: founders (the founder couples and every spouse from outside) are
// level 0, a child one level below its lower parent.  Typing follows the
// living: a few of the founders (the later spouses from outside among them)
// and of level 1, nearly everybody below (Typing::Living); or everybody
// (Typing::All).  The trait is known for about half of the members, most of
// them typed.
//
// The study is held as the scan holds it: the pedigree table goes through
// mglink-prep's linking and layout (the same peeling plan the scan's run
// directory gets), and it can be written as LINKAGE files (a quantitative
// trait locus of two alleles and the marker) for FASTLINK's programs, which
// then evaluate the same likelihood.  Deterministic for a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pedigree_likelihood/study.hpp"

namespace mglink::bench {

struct DeepDesign {
  int pedigrees = 23;
  int K = 16;
  enum class Typing { Living, All };
  Typing typing = Typing::Living;
  double theta = 0.05;
  std::uint64_t seed = 1;
};

// One member, as the LINKAGE pedigree file lists it (numbers within the
// pedigree, 1-based, in the order of the pedigree table: parents first).
struct DeepPerson {
  int father = 0, mother = 0;
  int sex = 1;    // 1 male, 2 female
  int level = 0;  // levels of descent below the founders
};

struct DeepStudy {
  pedlik::Pedigree ped;   // with mglink-prep's peeling plans
  pedlik::Marker marker;
  std::vector<std::vector<DeepPerson>> people;  // per pedigree, members in the order of ped
};

DeepStudy simulate_deep_study(const DeepDesign& design);

// The shape of a study, for checking it against the real one it imitates.
struct DeepShape {
  int pedigrees = 0, people = 0, smallest = 0, median = 0, largest = 0;
  int couples = 0, most_children = 0;
  double children_per_couple = 0.0;
  std::vector<int> at_level, typed_at_level;  // index: level of descent
  int trait_known = 0, trait_known_typed = 0;
};
DeepShape shape_of(const DeepStudy& s);
std::string shape_text(const DeepShape& shape);

// LINKAGE files: the data file (two loci in the order trait, marker; the
// trait locus a quantitative variable with the major allele frequency,
// genotype means and variance of x; recombination fraction x[4] varied by
// `step` up to `last`), and the pedigree file in its linked form (first
// child, next paternal and maternal sibs; unknown trait 0.0, untyped 0 0).
std::string linkage_datafile(const DeepStudy& s, const pedlik::Parameters& x, double step, double last);
// Pedigrees first .. last-1 (0-based) only, numbered from 1 in the file.
std::string linkage_pedfile(const DeepStudy& s, std::size_t first, std::size_t last);

}  // namespace mglink::bench
