// The scan's searches end at a maximum: every marker's pass-2 ln L is at
// least the best that single searches from a grid of theta starts reach
// (and mglink-prep's start), less 1e-4; a theta at a bound is the bound in
// the table and in the kept run's files; and the null estimates are pass
// 1's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "prep/writer.hpp"
#include "scan/table.hpp"
#include "support/scan_run.hpp"

namespace mglink::scan {
namespace {

namespace fs = std::filesystem;
using mglink::testing::number;
using mglink::testing::read_file;

#if defined(MGLINK_SCAN_BIN) && defined(MGLINK_SIM_BIN) && defined(MGLINK_BIN)

const std::string SCAN = std::string("'") + MGLINK_SCAN_BIN + "'";

class SearchScan : public mglink::testing::ScanRun {
 protected:
  // pass-2 ln L per marker of a scan with `args`.
  std::map<std::string, double> lnl1(const std::string& study, const std::string& args, const std::string& out) {
    EXPECT_EQ(run(SCAN + " " + study + " --trait Q1 --quiet --force " + args + " " + out), 0) << err_;
    std::map<std::string, double> m;
    for (const Row& r : rows(out + "/scan.tsv"))
      if (!r[COL_LNL1].empty()) m[r[COL_MARKER]] = number(r[COL_LNL1]);
    return m;
  }
};

TEST_F(SearchScan, NoSingleSearchFromAGridOfStartsEndsHigher) {
  // The example and a study of extended pedigrees with many untyped
  // ancestors (where single searches stop early).
  ASSERT_EQ(run(std::string("'") + MGLINK_SIM_BIN +
                "' --scan-study --seed 23 --families 40 --typed 0.55 --markers-per-chr 3 --out sim"),
            0)
      << err_;
  const std::string example = std::string(MGLINK_SOURCE_DIR) + "/examples/scan/study";
  const std::vector<std::pair<std::string, std::string>> studies = {
      {"--ped '" + example + ".ped' --dat '" + example + ".dat' --map '" + example + ".map'",
       "--markers D1S04,D1S07,D2S07"},
      {"--ped sim/study.ped --dat sim/study.dat --map sim/study.map", ""},
  };
  int compared = 0;
  for (const auto& [study, markers] : studies) {
    SCOPED_TRACE(study);
    const auto scanned = lnl1(study, markers, "default");
    std::map<std::string, double> best;
    int k = 0;
    for (const std::string starts : {"--theta-starts 0.02", "--theta-starts 0.1", "--theta-starts 0.2",
                                     "--theta-starts 0.3", "--theta-starts 0.4", "--theta-starts 0.48",
                                     "--starts prep"}) {
      for (const auto& [m, v] : lnl1(study, markers + " --search single " + starts, "grid" + std::to_string(k++)))
        best[m] = best.count(m) ? std::max(best[m], v) : v;
    }
    for (const auto& [m, v] : best) {
      ASSERT_TRUE(scanned.count(m)) << m;
      EXPECT_GE(scanned.at(m), v - 1e-4) << m;
      ++compared;
    }
  }
  EXPECT_GE(compared, 7);
}

TEST_F(SearchScan, ThetaAtABoundIsTheBoundInTheTableAndTheKeptRun) {
  const std::string example = std::string(MGLINK_SOURCE_DIR) + "/examples/scan/study";
  const std::string study = "--ped '" + example + ".ped' --dat '" + example + ".dat' --map '" + example + ".map'";
  ASSERT_EQ(run(SCAN + " " + study + " --trait Q1 --quiet --markers D2S03,D2S05 --keep-runs runs out"), 0) << err_;
  for (const Row& r : rows("out/scan.tsv")) {
    SCOPED_TRACE(r[COL_MARKER]);
    // Unlinked: theta 0.5 exactly, LOD 0 exactly, pass 2 the null model.
    EXPECT_EQ(r[COL_THETA], "0.5");
    EXPECT_EQ(r[COL_LOD], "0");
    EXPECT_EQ(r[COL_P], r.model[0]);    // p_null
    EXPECT_EQ(r[COL_VAR], r.model[4]);  // var_null
    // The kept run holds theta at 0.5 and writes the same again under mglink.
    const fs::path kept = dir_ / "runs" / r[COL_MARKER], again = dir_ / ("again-" + r[COL_MARKER]);
    EXPECT_NE(read_file(kept / "par.inp").find("\n5 0 0.5 "), std::string::npos) << read_file(kept / "par.inp");
    fs::copy(kept, again);
    fs::remove(again / "sigma.DAT");
    fs::remove(again / prep::RESULT_FILE);
    ASSERT_EQ(std::system(("cd '" + again.string() + "' && '" + MGLINK_BIN + "' </dev/null >console.txt 2>&1").c_str()),
              0);
    EXPECT_EQ(read_file(again / prep::RESULT_FILE), read_file(kept / prep::RESULT_FILE));
  }
  // --search single leaves the search as it ends.
  ASSERT_EQ(run(SCAN + " " + study + " --trait Q1 --quiet --markers D2S03 --search single single"), 0) << err_;
  const std::vector<Row> single = rows("single/scan.tsv");
  ASSERT_EQ(single.size(), 1u);
  EXPECT_NE(single[0][COL_THETA], "0.5");
  EXPECT_NEAR(number(single[0][COL_THETA]), 0.5, 1e-5);
}

// lod_curve.tsv as marker -> (theta, lnL) in file order.
std::map<std::string, std::vector<std::pair<double, double>>> curves(const std::string& text) {
  std::map<std::string, std::vector<std::pair<double, double>>> c;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "chr\tmarker\ttheta\tlnL\tlod");
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string chr, marker;
    double theta = 0, lnl = 0, lod = 0;
    f >> chr >> marker >> theta >> lnl >> lod;
    c[marker].push_back({theta, lnl});
  }
  return c;
}

TEST_F(SearchScan, LodCurveProfileAndSupportInterval) {
  const std::string example = std::string(MGLINK_SOURCE_DIR) + "/examples/scan/study";
  const std::string study = "--ped '" + example + ".ped' --dat '" + example + ".dat' --map '" + example +
                            ".map' --trait Q1 --quiet --markers D1S07,D1S08,D2S03";
  const std::string grid_option = " --lod-thetas 0,0.05,0.1,0.2,0.35,0.5";
  ASSERT_EQ(run(SCAN + " " + study + grid_option + " whole"), 0) << err_;
  const std::vector<Row> table = rows("whole/scan.tsv");
  const auto curve = curves(read_file(dir_ / "whole/lod_curve.tsv"));
  ASSERT_EQ(table.size(), 3u);
  const std::vector<double> grid = {0, 0.05, 0.1, 0.2, 0.35, 0.5};
  for (const Row& r : table) {
    SCOPED_TRACE(r[COL_MARKER]);
    const auto& c = curve.at(r[COL_MARKER]);
    ASSERT_EQ(c.size(), grid.size());
    const double lnl1 = number(r[COL_LNL1]), theta = number(r[COL_THETA]);
    const double low = number(r.model[5]), high = number(r.model[6]);  // theta_low, theta_high
    for (std::size_t k = 0; k < grid.size(); ++k) {
      EXPECT_EQ(c[k].first, grid[k]);
      EXPECT_LE(c[k].second, lnl1 + 1e-5);  // the profile is at most the maximum
      // A grid theta inside the support interval is within 1 LOD, one
      // outside it beyond (the interval's ends lie between neighbours).
      const double drop = (lnl1 - c[k].second) / std::log(10.0);
      if (grid[k] > low + 1e-4 && grid[k] < high - 1e-4) {
        EXPECT_LE(drop, 1.0 + 1e-6) << grid[k];
      }
      if (grid[k] < low - 1e-4 || grid[k] > high + 1e-4) {
        EXPECT_GT(drop, 1.0 - 1e-6) << grid[k];
      }
    }
    EXPECT_LE(low, theta);
    EXPECT_GE(high, theta);
  }
  // The profile reaches the maximum at the estimate.
  const Row& d1s07 = table[0];
  ASSERT_EQ(run(SCAN + " " + study + " --lod-thetas " + d1s07[COL_THETA] + ",0.35 at"), 0) << err_;
  const auto at = curves(read_file(dir_ / "at/lod_curve.tsv"));
  EXPECT_NEAR(at.at("D1S07")[0].second, number(d1s07[COL_LNL1]), 1e-5);
  EXPECT_EQ(at.at("D1S07")[1], curve.at("D1S07")[4]);  // theta 0.35, as in the whole grid

  // Chunks merge into the whole curve file; a resumed scan continues it.
  for (int k = 1; k <= 2; ++k)
    ASSERT_EQ(run(SCAN + " " + study + grid_option + " --chunk " + std::to_string(k) + "/2 c" + std::to_string(k)), 0)
        << err_;
  ASSERT_EQ(run(SCAN + " --quiet --merge c1/scan.tsv c2/scan.tsv merged"), 0) << err_;
  EXPECT_EQ(read_file(dir_ / "merged/lod_curve.tsv"), read_file(dir_ / "whole/lod_curve.tsv"));
  EXPECT_EQ(read_file(dir_ / "merged/scan.tsv"), read_file(dir_ / "whole/scan.tsv"));
  const std::string whole = read_file(dir_ / "whole/scan.tsv");
  std::size_t cut = 0;
  for (int k = 0; k < 2; ++k) cut = whole.find('\n', cut) + 1;  // the header and one marker
  fs::create_directories(dir_ / "resumed");
  scratch_.write("resumed/scan.tsv", whole.substr(0, cut));
  scratch_.write("resumed/lod_curve.tsv", read_file(dir_ / "whole/lod_curve.tsv"));  // more than the table holds
  ASSERT_EQ(run(SCAN + " " + study + grid_option + " --resume resumed"), 0) << err_;
  EXPECT_EQ(read_file(dir_ / "resumed/scan.tsv"), whole);
  EXPECT_EQ(read_file(dir_ / "resumed/lod_curve.tsv"), read_file(dir_ / "whole/lod_curve.tsv"));
}

#endif

}  // namespace
}  // namespace mglink::scan
