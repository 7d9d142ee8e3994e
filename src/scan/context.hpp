// What every marker's analysis reads (the study as laid out, the settings,
// the trait model in force), and what passes between its steps: the marker
// recoded and checked (MarkerCase), and what a likelihood path found for it
// (PathResult).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pedigree_likelihood/trait_model.hpp"
#include "run/run_driver.hpp"
#include "scan/input.hpp"
#include "scan/looped.hpp"
#include "scan/markers.hpp"
#include "scan/recode.hpp"
#include "scan/study_prep.hpp"
#include "scan/trait_data.hpp"

namespace mglink::scan {

// The trait model the markers start from, or are held at.
struct TraitModel {
  bool fitted = false;         // false: mglink-prep's start values (prep starts, or the fit failed)
  std::array<double, 7> X{};   // X(1..6) of the fit (X(5) unused)
  double lnL = 0.0;            // ln L of the study with every marker untyped, at the fit
  prep::StartValues start;     // mglink-prep's start values of the study (steps and bounds)
  std::string note;            // why the fit was not used, when it was not
  // X(1..4), X(6) and the covariate effects are held in both passes (only
  // theta is estimated): --trait-model held or FILE.
  bool held = false;
  // The general model's further parameters (covariates, transformation),
  // X(7..6+J) of its runs: start (or held) value, step and open bounds.
  std::vector<double> beta, beta_step, beta_low, beta_high;
  pedlik::TraitTransform transform;  // the markers' transformation (lambda fitted or given)
};

struct ScanSettings {
  bool prep_starts = false;                       // --starts prep
  std::vector<double> theta_starts{0.25, 0.05, 0.45};  // the first, then the rest when below the null
  bool single_search = false;                     // --search single: no restarts, no second start
  std::vector<double> lod_thetas;                 // --lod-curve: the profile's thetas (none: no curve)
  FreqSource source = FreqSource::founders;
  const std::vector<GivenFrequencies>* given = nullptr;
  bool untype_mendel = false;                     // --mendel untype
  bool lump = false;                              // --lump: more than five alleles lumped to five
  std::filesystem::path scratch;                  // temporary run directories
  std::optional<std::filesystem::path> keep_runs; // --keep-runs DIR
  long few_founder_alleles = 20;                  // fewer counted founder alleles: a warning
  // A family with loops whose likelihood costs more terms than this is left
  // out of a marker's analysis (about a second per likelihood on one core).
  double max_family_cost = DEFAULT_MAX_FAMILY_COST;
  static constexpr double DEFAULT_MAX_FAMILY_COST = 2e8;
  TraitSettings trait;                            // covariates, transformation, model choice
};

// The trait model a run of the trait alone gives (pass 1), or the note of
// why it is not used, on top of `t` (its start values); throws
// std::runtime_error when the run could not write its directory.
TraitModel trait_model_of(const RunResult& r, TraitModel t);

// Everything a marker's analysis reads; shared read-only by the workers.
struct ScanContext {
  PrepView view;               // the individuals mglink-prep lays out (the families without loops)
  LoopedFamilies looped;       // the families with loops (none: every marker as mglink-prep sees it)
  bool beyond_capacity = false;  // the study is beyond mglink's capacities: the general path only
  std::vector<std::size_t> counted;  // the individuals whose alleles are counted: view's and looped's
  ScanSettings settings;
  TraitModel trait;
  StudyTrait trait_data;       // the values used, covariates centred (per study individual)
  // Every marker takes the general path: loops, a study beyond mglink's
  // capacities, or a trait model mglink's run directory cannot hold.
  bool general() const { return !looped.empty() || beyond_capacity || settings.trait.general(); }
};

// A marker recoded and checked, ready for a likelihood path.
struct MarkerCase {
  const PlannedMarker* planned = nullptr;
  const MarkerData* data = nullptr;
  RecodedMarker recoded;
  prep::Prepared prepared;     // mglink-prep's pipeline on the recoded marker, without problems
  std::string name;            // the marker's name
  std::vector<std::string> notes;  // for the reason column
  // The looped families analysed for the marker (indices into
  // ScanContext::looped.families, within the cost limit) and the alleles
  // of every looped member.
  std::vector<std::size_t> looped_kept;
  std::vector<std::array<int, 2>> looped_alleles;
  // The recoded genotypes prepared (per study individual, 0 0 untyped),
  // after Mendel untyping.
  std::vector<std::uint8_t> a1, a2;
  // A phenotype-coded marker: the genotype sets of every looped member
  // (as FullCoding::sets; empty for other markers).
  std::vector<std::vector<std::array<int, 2>>> looped_sets;
};

// What a likelihood path found for a marker.
struct PathResult {
  std::string status;          // ok, maximum-not-found, unusable-start, below-null, skipped
  std::string reason;
  int starts = 0;              // runs made
  long evaluations = 0;        // likelihood evaluations of all of them, both passes
  std::optional<RunResult> run;  // the chosen run (passes completed are filled)
  // With --lod-curve: the profile ln L at each theta of the grid, and the
  // 1-LOD support interval of theta.
  std::vector<std::array<double, 2>> curve;
  double theta_low = 0.0, theta_high = 0.0;
};

}  // namespace mglink::scan
