// Phenotype-coded markers: a marker whose pedigree-file column holds a
// phenotype that stands for a set of genotypes (blood group A is A/A or
// A/O), declared by a P item of the data file, and the phenotype file that
// says what each label means (--marker-phenotypes FILE):
//
//   # MARKER LABEL GENOTYPES
//   ABO A  A/A,A/O
//   ABO B  B/B,B/O
//   ABO AB A/B
//   ABO O  O/O
//
// one line per label, GENOTYPES a comma-separated list of a/b (the order
// within a pair is free; a pair listed twice counts once).  Lines starting
// with '#' and blank lines are skipped.  A codominant marker may be given
// this way too, each label one genotype: it then gives the numbers of the
// same marker as an M item.
//
// The likelihood of such a marker is the general path's with each typed
// individual restricted to the genotypes of the phenotype (a factor 1 for
// those, 0 for the others: pedlik::Marker::allowed).
//
// Allele frequencies: from the frequency file (--freq-file), or counted by
// gene counting (the EM algorithm under Hardy-Weinberg proportions) over
// the typed founders (all typed individuals when no founder is typed, or
// with --freq all): each individual's allele count is shared among the
// genotypes of the phenotype in proportion to their frequencies, and the
// frequencies are the shares summed, until they no longer change.  The count
// is defined when every allele is seen in a phenotype of one genotype that
// someone of the study has (AB and O of ABO); otherwise the frequency file
// must give the marker's frequencies.
#pragma once

#include <string>
#include <vector>

#include "scan/exact.hpp"
#include "scan/input.hpp"
#include "scan/recode.hpp"
#include "scan/study.hpp"

namespace mglink::scan {

// Reads the phenotype file and attaches each label's genotype set to the
// phenotype-coded marker of the study it names (labels no individual has
// are kept, as genotypes that take no part).  Problems: a line that is not
// "MARKER LABEL GENOTYPES", a genotype that is not a/b or has a missing
// allele code, a label declared twice, a marker the data file gives as an M
// item.  Lines naming a marker the study lacks are passed over.
void read_marker_phenotypes(const std::string& file, Study& study, std::vector<InputProblem>& problems);

// The problems of the phenotype-coded markers `markers` (indices into
// study.markers): a label of the pedigree file the phenotype file does not
// declare (named at the first pedigree line with it), or no phenotype file
// at all; with a frequency file (`given`, else nullptr), an allele of a
// declared genotype it gives no positive frequency; without one, an allele
// seen in no phenotype of one genotype that someone has (named at a line of
// the phenotype file that holds it).
void check_phenotype_markers(const Study& study, const std::vector<std::size_t>& markers,
                             const std::string& ped_file, const std::string& pheno_file,
                             const std::vector<GivenFrequencies>* given, const std::string& freq_file,
                             std::vector<InputProblem>& problems);

// A phenotype-coded marker coded for the general path, for the individuals
// `included`: alleles 1..K the alleles of the genotypes of the phenotypes
// they have (in label order, as full_coding numbers them), each typed
// individual's set (FullCoding::sets; a phenotype of one genotype also as
// allele1/allele2), frequencies from the file (alleles of it that no
// phenotype holds lumped into one more allele) or by gene counting.
struct PhenotypeCoding {
  FullCoding fc;
  long typed = 0;            // included individuals with a phenotype
  long founder_alleles = 0;  // alleles of the typed founders (two each)
  int iterations = 0;        // of the gene counting (0: given frequencies, or none needed)
};
PhenotypeCoding phenotype_coding(const MarkerData& m, const std::vector<Individual>& people,
                                 const std::vector<std::size_t>& included, FreqSource source,
                                 const GivenFrequencies* given);

// Gene counting: the allele frequencies of K alleles that maximise the
// likelihood of the phenotypes `sets` (alleles 1..K) of unrelated
// individuals under Hardy-Weinberg proportions, by the EM algorithm from
// equal frequencies; returns the expected allele counts (2 per individual)
// and sets `iterations`.  Individuals whose phenotypes are single genotypes
// give their plain allele counts.
std::vector<double> gene_count(int K, const std::vector<const std::vector<std::array<int, 2>>*>& sets,
                               int& iterations);

}  // namespace mglink::scan
