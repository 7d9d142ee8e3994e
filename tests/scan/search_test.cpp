// The scan's searches end at a maximum: every marker's pass-2 ln L is at
// least the best that single searches from a grid of theta starts reach
// (and mglink-prep's start), less 1e-4; a theta at a bound is the bound in
// the table and in the kept run's files; and the null estimates are pass
// 1's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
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
       "--markers D1S01,D1S04,D1S07,D1S08,D2S07"},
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
  EXPECT_GE(compared, 8);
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

#endif

}  // namespace
}  // namespace mglink::scan
