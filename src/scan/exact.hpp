// The general path: every allele of a marker kept as it is, the general
// pedigree likelihood (src/pedigree_likelihood, through src/kallele) in
// place of mglink's five-allele one, with the same layout, trait values,
// starts, maximiser and settings as the five-allele path; families with
// loops as pedigree graphs; and the trait model's covariates and
// transformation, which mglink's run directory cannot hold.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "run/run_driver.hpp"
#include "scan/context.hpp"
#include "scan/input.hpp"
#include "scan/recode.hpp"
#include "scan/study.hpp"

namespace mglink::scan {

// A marker's alleles numbered 1..K in label order (the observed ones), with
// their frequencies.
struct FullCoding {
  int K = 0;
  std::vector<int> code;                       // allele of each label, 0 = not observed
  std::vector<std::uint16_t> allele1, allele2;  // per study individual, allele1 <= allele2; 0 0 untyped
  // A phenotype-coded marker (phenotypes.hpp): per study individual the
  // genotypes its phenotype allows when they are more than one (alleles
  // 1..K; allele1, allele2 are then 0); empty for any other marker.
  std::vector<std::vector<std::array<int, 2>>> sets;
  // Frequencies of alleles 1..K, then (given frequencies only, when the file
  // has alleles nobody carries) one more allele for all of those; summing to 1.
  std::vector<double> frequency;
};

// The weights of alleles 1..K (labels coded by `code`, 0 = not observed)
// from a frequency file: each label's frequency added to its allele's, those
// of labels nobody carries summed into `extra`.
void given_weights(const MarkerData& m, const std::vector<int>& code, const GivenFrequencies& given,
                   std::vector<double>& w, double& extra);

// The frequencies of weights `w` and `extra`: each over their total, then
// extra's when it is above 0 (one more allele for the labels nobody carries).
std::vector<double> frequencies_of(const std::vector<double>& w, double extra);

// The alleles of marker m for the individuals `included`, as recode() counts
// them: frequencies from the typed founders (all typed individuals when no
// founder is typed; an allele seen only outside the counted ones gets half
// a count, as mglink-prep does), from all typed individuals, or from the
// frequency file.
FullCoding full_coding(const MarkerData& m, const std::vector<Individual>& people,
                       const std::vector<std::size_t>& included, FreqSource source,
                       const GivenFrequencies* given);

// The trait model's further parameters in a run of the general path,
// X(7..6+J) the covariate effects and, when estimated, X(7+J) Box-Cox lambda
// (on the centred scale of pedigree_likelihood/trait_model.hpp): start
// value, flag, step and open bounds of each.
struct GeneralTerms {
  bool active = false;  // covariates or a transformation in force
  std::vector<double> start, step, low, high;
  std::vector<int> flag;  // 1 estimated, 0 held
  pedlik::TraitTransform transform;  // (its lambda is used when lambda is not a parameter)
  bool lambda_parameter = false;
};

// A marker's further parameters: the trait model's covariate effects
// (held with it), its transformation.
GeneralTerms marker_terms(const ScanContext& ctx);

// The study individual of each individual of the general path's likelihood,
// in its order (-1: one mglink-prep's layout added): the families laid out,
// then the looped families of the marker.
std::vector<long> likelihood_order(const ScanContext& ctx, const MarkerCase& mc);

// Both passes of the K-allele likelihood in run directory `dir`, which
// write_marker_run wrote for mc.prepared (its IWAY.DAT, trait.dat,
// maxpar.inp and par.inp are used; its five-allele marker.dat is read with
// the family data but not used): the
// marker is `fc`, restricted to the individuals whose five-allele genotype
// `typed1` still holds (Mendel untyping).  Returns what run_directory
// returns for a run: status EXIT_OK (with mglink's warning when pass 2 ends
// below pass 1), or EXIT_UNUSABLE_START with the reason.
// Files it cannot read throw RunStop.
// With terms.active, the trait values are those of ctx.trait_data, adjusted
// and transformed, and the further parameters follow X(6).
RunResult run_exact(const std::filesystem::path& dir, const ScanContext& ctx, const MarkerCase& mc,
                    const FullCoding& fc, const std::vector<std::uint8_t>& typed1, const GeneralTerms& terms);

// Pass 2 searched again in-process, with the general likelihood, from the
// end point `end` of a run of `dir` (X(1..6) and the further parameters)
// with the initial steps, bounds and flags of its par.inp and the settings
// of its maxpar.inp: where a restart of the pattern search with fresh steps
// ends; with `hold_theta`, theta held at end.X(5) (the profile ln L there).
// Nothing is written but the search's messages (a file of its own).  The
// marker's likelihood is built at the first search and kept for the later
// ones; the arguments must outlive the object.
class PassSearch {
 public:
  PassSearch(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
             const std::vector<std::uint8_t>& typed1, GeneralTerms terms);
  ~PassSearch();
  PassResult operator()(const std::filesystem::path& dir, const PassResult& end, bool hold_theta);

 private:
  struct Built;
  const ScanContext& ctx_;
  const MarkerCase& mc_;
  const FullCoding& fc_;
  const std::vector<std::uint8_t>& typed1_;
  GeneralTerms terms_;
  std::unique_ptr<Built> built_;
};

// The marker as mglink's run of a five-allele marker holds it (its alleles
// recoded to at most five, the frequencies of par.inp), for the general
// likelihood.
FullCoding five_allele_coding(const MarkerCase& mc);

// The trait model of a study with looped families (fit_trait_model's, on the
// general path): pass 1 of the families laid out in `study` (prepared with a
// marker that carries no information) and of the looped families, with a
// marker of one allele nobody is typed for, from ctx.trait.start.  Run in
// `dir`, removed afterwards.
// With `terms` active, its further parameters are estimated too (the
// result's PassResult::extra holds them).
RunResult fit_trait_general(const ScanContext& ctx, const prep::Prepared& study, const prep::StartValues& start,
                            const GeneralTerms& terms, const std::filesystem::path& dir);
TraitModel fit_trait_model_general(const ScanContext& ctx, const prep::Prepared& study,
                                   const std::filesystem::path& dir);

// MODEL.txt of a run directory: the covariates, transformation and
// further parameters of the trait model in force (what par.inp cannot say).
void write_model_note(const std::filesystem::path& dir, const ScanContext& ctx);

// The general path: the starts of analyse_starts (starts.hpp), each run by
// run_exact.
PathResult analyse_exact(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                         const std::vector<std::uint8_t>& typed1, int worker);

// The first family of mc.prepared (its id) in which the typed genotypes of
// `fc` cannot all be inherited (a family that the five-allele check, which
// sees lumped alleles, may pass); "" when there is none.
std::string exact_mendel_family(const ScanContext& ctx, const MarkerCase& mc, const FullCoding& fc,
                                const std::vector<std::uint8_t>& typed1);

}  // namespace mglink::scan
