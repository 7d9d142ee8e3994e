// Benchmarks of the general pedigree likelihood on deep extended pedigrees
// (deep_study.hpp: 23 pedigrees of five levels, a 16-allele marker):
//
//   Evaluate/deep-living   one evaluation of all families, only the living
//                          typed; theta and a mean moved at every call
//   Evaluate/deep-all      the same pedigrees, everybody typed
//   Trait/<study>          evaluations that move a trait parameter only
//                          (theta fixed), as most moves of a search do
//   Tables/<study>         the per-marker work: tables and plans
//   TwoPass/<study>        both passes of the linkage test, as a scan runs
//                          them (the first at theta 0.5); counters: the
//                          evaluations and the time per evaluation
//
// Counters: individuals, slots (possible genotypes after the elimination),
// loglik (the log-likelihood at the study's true parameters).
//
// mglink_deep_bench --linkage=DIR writes both studies as LINKAGE files
// (DIR/living and DIR/all, in parts: datafile.dat, pedfile.dat) for FASTLINK, with
// recombination fractions from --theta-from by --theta-step to
// --theta-to, and the log-likelihood of each at those thetas (loglik.txt);
// --shape prints the studies' shapes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sstream>

#include "core/model_state.hpp"
#include "deep_study.hpp"
#include "io/message_file.hpp"
#include "kallele/two_pass.hpp"
#include "kallele_study.hpp"
#include "pedigree_likelihood/evaluator.hpp"

namespace {

using namespace mglink;
using bench::DeepDesign;

DeepDesign design_of(DeepDesign::Typing typing) {
  DeepDesign d;
  d.typing = typing;
  return d;
}

void Evaluate(benchmark::State& state, DeepDesign design) {
  const bench::DeepStudy s = bench::simulate_deep_study(design);
  pedlik::Evaluator ev(s.ped, s.marker);
  bench::time_evaluations(state, ev, bench::kTruth);
  state.counters["individuals"] = static_cast<double>(s.ped.individuals());
  state.counters["slots"] = static_cast<double>(ev.slots());
  state.counters["loglik"] = ev.log_likelihood(bench::kTruth).lh;
}

// Theta fixed, the means and the variance moved in turn.
void Trait(benchmark::State& state, DeepDesign design) {
  const bench::DeepStudy s = bench::simulate_deep_study(design);
  pedlik::Evaluator ev(s.ped, s.marker);
  pedlik::Parameters x = bench::kTruth;
  int i = 0;
  for (auto _ : state) {
    x[1 + i % 3] = bench::kTruth[static_cast<std::size_t>(1 + i % 3)] + 0.1 * (i % 5);
    x[5] = 25.0 + 0.2 * (i % 4);
    ++i;
    benchmark::DoNotOptimize(ev.log_likelihood(x).lh);
  }
}

void Tables(benchmark::State& state, DeepDesign design) {
  const bench::DeepStudy s = bench::simulate_deep_study(design);
  for (auto _ : state) {
    pedlik::Evaluator ev(s.ped, s.marker);
    benchmark::DoNotOptimize(ev.slots());
  }
}

// Both passes of the linkage test as the scan runs them (every parameter
// estimated, theta fixed at 0.5 in the first pass), from the example
// study's start values: the time per evaluation over a whole test.
void TwoPass(benchmark::State& state, DeepDesign design) {
  const bench::DeepStudy s = bench::simulate_deep_study(design);
  pedlik::Evaluator ev(s.ped, s.marker);
  auto st = make_model_state();
  const auto load = bench::example_start_values;
  const SearchSettings m{.EPSX = 1e-4, .MAXIT = 500, .RHO = 0.5, .EPSF = 1e-4};
  std::ostringstream out;
  std::istringstream in;
  Console con(out, in);
  MessageFile messages("/dev/null");
  double evaluations = 0, first = 0, lod = 0;
  for (auto _ : state) {
    pedlik::Evaluator fresh(s.ped, s.marker);  // the marker's part at theta 0.5 made anew, as per marker
    const kallele::TwoPassResult r = kallele::run_two_passes(*st, fresh, m, load, con, messages);
    evaluations = r.pass[0].NFUN + r.pass[1].NFUN;
    first = r.pass[0].NFUN;
    lod = r.lod;
  }
  state.counters["evaluations"] = evaluations;
  state.counters["first_pass"] = first;
  state.counters["lod"] = lod;
  state.counters["ms_per_evaluation"] = benchmark::Counter(evaluations, benchmark::Counter::kIsIterationInvariantRate |
                                                                        benchmark::Counter::kInvert);
  benchmark::DoNotOptimize(ev.slots());
}

bool starts(const std::string& arg, const char* key, std::string& value) {
  const std::string k = key;
  if (arg.rfind(k, 0) != 0) return false;
  value = arg.substr(k.size());
  return true;
}

// FASTLINK as packaged holds at most 1000 people in one run: the pedigrees
// go into parts (DIR/<study>/part<i>) of at most that many, in order.
int write_linkage(const std::string& dir, double from, double step, double to) {
  for (const auto& [name, typing] : {std::pair{"living", DeepDesign::Typing::Living},
                                     std::pair{"all", DeepDesign::Typing::All}}) {
    const bench::DeepStudy s = bench::simulate_deep_study(design_of(typing));
    pedlik::Parameters x = bench::kTruth;
    x[4] = from;
    const std::filesystem::path study = std::filesystem::path(dir) / name;
    std::size_t first = 0;
    for (int part = 1; first < s.people.size(); ++part) {
      std::size_t last = first, people = 0;
      while (last < s.people.size() && people + s.people[last].size() <= 1000) people += s.people[last++].size();
      const std::filesystem::path out = study / ("part" + std::to_string(part));
      std::filesystem::create_directories(out);
      std::ofstream(out / "datafile.dat") << bench::linkage_datafile(s, x, step, to);
      std::ofstream(out / "pedfile.dat") << bench::linkage_pedfile(s, first, last);
      first = last;
    }
    // Our log-likelihood at each theta (FASTLINK's density of a quantitative
    // trait leaves out the constant 1 / sqrt(2 pi) as mglink's does).
    pedlik::Evaluator ev(s.ped, s.marker);
    std::ofstream ll(study / "loglik.txt");
    for (double th = from; th <= to + 1e-9; th += step) {
      x[4] = th;
      char line[96];
      std::snprintf(line, sizeof line, "%.4f %.6f\n", th, ev.log_likelihood(x).lh);
      ll << line;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, v;
  double from = 0.05, step = 0.05, to = 0.45;
  int kept = 1;
  bool shape = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (starts(a, "--linkage=", v)) dir = v;
    else if (starts(a, "--theta-from=", v)) from = std::atof(v.c_str());
    else if (starts(a, "--theta-step=", v)) step = std::atof(v.c_str());
    else if (starts(a, "--theta-to=", v)) to = std::atof(v.c_str());
    else if (a == "--shape") shape = true;
    else argv[kept++] = argv[i];
  }
  argc = kept;
  if (shape)
    for (auto typing : {DeepDesign::Typing::Living, DeepDesign::Typing::All})
      std::printf("%s: %s\n", typing == DeepDesign::Typing::Living ? "deep-living" : "deep-all",
                  bench::shape_text(bench::shape_of(bench::simulate_deep_study(design_of(typing)))).c_str());
  if (!dir.empty()) return write_linkage(dir, from, step, to);
  if (shape) return 0;
  for (const auto& [name, typing] : {std::pair{"deep-living", DeepDesign::Typing::Living},
                                     std::pair{"deep-all", DeepDesign::Typing::All}}) {
    const DeepDesign d = design_of(typing);
    benchmark::RegisterBenchmark((std::string("Evaluate/") + name).c_str(), Evaluate, d)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Trait/") + name).c_str(), Trait, d)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Tables/") + name).c_str(), Tables, d)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("TwoPass/") + name).c_str(), TwoPass, d)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
