// Nothing a user holds is lost: every file a scan, a merge or a plot writes
// is checked against every input file (any spelling of the path, links
// included) before anything is written, --force or not; --keep-runs
// replaces only run directories it wrote itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scan_run.hpp"

namespace mglink::scan {
namespace {

namespace fs = std::filesystem;
using mglink::testing::read_file;
using mglink::testing::ScanRun;

#if defined(MGLINK_SCAN_BIN)

const std::string BIN = std::string("'") + MGLINK_SCAN_BIN + "'";
const std::string EXAMPLE = std::string(MGLINK_SOURCE_DIR) + "/examples/scan";

class ScanOutputs : public ScanRun {
 protected:
  void SetUp() override {
    ASSERT_EQ(run("cp -r '" + EXAMPLE + "' s && mkdir out"), 0);
    study_ = read_file(dir_ / "s/study.ped");
    dat_ = read_file(dir_ / "s/study.dat");
    map_ = read_file(dir_ / "s/study.map");
  }
  std::string study_, dat_, map_;
};

TEST_F(ScanOutputs, AnOutputThatIsAnInputFileIsRefusedWithOrWithoutForce) {
  struct Case {
    const char* name;
    std::string setup;   // shell commands that lay the input where an output goes
    std::string args;    // the scan's arguments
    std::string input;   // the input file that must stay as it was
    std::string message;  // the start of the message
  };
  const std::string D = " --trait Q1 --markers D1S07 --quiet ";
  const std::vector<Case> cases = {
      {"a map file that is OUTDIR/scan.svg", "cp s/study.map out/scan.svg",
       "--ped s/study.ped --dat s/study.dat --map out/scan.svg" + D + "out", "out/scan.svg",
       "mglink-scan: out/scan.svg, which it writes, is the map file (--map) out/scan.svg; nothing written"},
      {"a pedigree file that is OUTDIR/scan.tsv, with --force", "cp s/study.ped out/scan.tsv",
       "--ped out/scan.tsv --dat s/study.dat" + D + "--force out", "out/scan.tsv",
       "mglink-scan: out/scan.tsv, which it writes, is the pedigree file (--ped) out/scan.tsv"},
      {"another spelling of the path", "cp s/study.ped out/scan.tsv",
       "--ped ./out/../out//scan.tsv --dat s/study.dat" + D + "--force out/", "out/scan.tsv",
       "mglink-scan: out/scan.tsv, which it writes, is the pedigree file (--ped) ./out/../out//scan.tsv"},
      {"a symbolic link to the output directory", "cp s/study.dat out/scan.log && ln -s out alias",
       "--ped s/study.ped --dat out/scan.log" + D + "--force alias", "out/scan.log",
       "mglink-scan: alias/scan.log, which it writes, is the data file (--dat) out/scan.log"},
      {"a hard link", "ln s/study.map out/report.html",
       "--ped s/study.ped --dat s/study.dat --map s/study.map" + D + "--force out", "s/study.map",
       "mglink-scan: out/report.html, which it writes, is the map file (--map) s/study.map"},
      {"a frequency file in the scratch directory", "mkdir -p out/.mglink-scan-work && cp s/study.freq out/.mglink-scan-work/f",
       "--ped s/study.ped --dat s/study.dat --freq-file out/.mglink-scan-work/f" + D + "out",
       "out/.mglink-scan-work/f",
       "mglink-scan: the frequency file (--freq-file) out/.mglink-scan-work/f lies in out/.mglink-scan-work, a "
       "directory it writes"},
      {"a PLINK phenotype file that is the table", "awk '{print $1, $2, $6}' s/plink.ped > out/scan.tsv",
       "--plink s/plink --pheno out/scan.tsv --trait 1 --markers D1S07 --quiet --force out", "out/scan.tsv",
       "mglink-scan: out/scan.tsv, which it writes, is the phenotype file (--pheno) out/scan.tsv"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "alias");
    ASSERT_EQ(run("(mkdir out && " + c.setup + ")"), 0) << err_;
    const std::string before = read_file(dir_ / c.input);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(run(BIN + " " + c.args), 2) << err_;
    if (!c.message.empty()) EXPECT_EQ(err_.substr(0, c.message.size()), c.message) << err_;
    EXPECT_EQ(read_file(dir_ / c.input), before);
    // Nothing else written.
    EXPECT_FALSE(fs::exists(dir_ / "out/scan.svg") && c.input != "out/scan.svg");
    EXPECT_FALSE(fs::exists(dir_ / "out/scan.tsv") && c.input != "out/scan.tsv");
  }
}

TEST_F(ScanOutputs, MergeAndPlotOnlyDoNotWriteOverTheirInputs) {
  const std::string study = "--ped s/study.ped --dat s/study.dat --map s/study.map --trait Q1 --markers D1S07,D2S05 --quiet";
  ASSERT_EQ(run(BIN + " " + study + " a"), 0) << err_;
  const std::string table = read_file(dir_ / "a/scan.tsv");
  // A table to merge that sits where the merge writes its report.
  ASSERT_EQ(run("(mkdir -p out && cp a/scan.tsv out/report.html)"), 0);
  EXPECT_EQ(run(BIN + " --merge out/report.html --force out"), 2);
  EXPECT_EQ(err_.substr(0, 70), "mglink-scan: out/report.html, which it writes, is the table to merge o");
  EXPECT_EQ(read_file(dir_ / "out/report.html"), table);
  EXPECT_FALSE(fs::exists(dir_ / "out/scan.tsv"));
  // A table drawn into itself.
  ASSERT_EQ(run("cp a/scan.tsv t.svg"), 0);
  EXPECT_EQ(run(BIN + " --plot-only t.svg"), 2);
  EXPECT_EQ(err_.substr(0, 58), "mglink-scan: t.svg, which it writes, is the table to draw ");
  EXPECT_EQ(read_file(dir_ / "t.svg"), table);
}

// --keep-runs pointed at the folder of the input: a user's file named as a
// marker, and a marker named as the map file, are left alone (refused
// before the scan starts); directories the scan wrote are replaced by the
// next scan.
TEST_F(ScanOutputs, KeepRunsReplacesOnlyTheRunDirectoriesItWrote) {
  // A study whose markers are called mk3 and study.map, in folder u.
  ASSERT_EQ(run("(mkdir u && cp s/study.ped u/study.ped && sed -e 's/^M D1S01$/M mk3/' -e 's/^M D1S02$/M study.map/' "
                "s/study.dat > u/study.dat && sed -e 's/\\tD1S01\\t/\\tmk3\\t/' -e 's/\\tD1S02\\t/\\tstudy.map\\t/' s/study.map > "
                "u/study.map && echo 'my notes' > u/mk3)"),
            0)
      << err_;
  const std::string map = read_file(dir_ / "u/study.map");
  const std::string args = "--ped u/study.ped --dat u/study.dat --map u/study.map --trait Q1 --quiet";
  EXPECT_EQ(run(BIN + " " + args + " --markers mk3,study.map --keep-runs u r1"), 2);
  EXPECT_NE(err_.find("u/study.map"), std::string::npos) << err_;
  EXPECT_EQ(read_file(dir_ / "u/mk3"), "my notes\n");
  EXPECT_EQ(read_file(dir_ / "u/study.map"), map);
  EXPECT_FALSE(fs::exists(dir_ / "r1"));
  // The user's own file alone in the way.
  EXPECT_EQ(run(BIN + " " + args + " --markers mk3 --keep-runs u r2"), 2);
  EXPECT_EQ(err_,
            "mglink-scan: --keep-runs: u/mk3 exists and is not a run directory mglink-scan wrote (it has no "
            ".mglink-scan-run); it is left as it is: give --keep-runs an empty or new directory\n");
  EXPECT_EQ(read_file(dir_ / "u/mk3"), "my notes\n");
  // A directory of the user's, too.
  ASSERT_EQ(run("(mkdir -p runs/mk3 && echo mine > runs/mk3/keep.txt)"), 0);
  EXPECT_EQ(run(BIN + " " + args + " --markers mk3 --keep-runs runs r3"), 2);
  EXPECT_EQ(read_file(dir_ / "runs/mk3/keep.txt"), "mine\n");

  // Kept directories carry the mark, and the next scan replaces them.
  ASSERT_EQ(run(BIN + " " + args + " --markers mk3,study.map --keep-runs kept r4"), 0) << err_;
  EXPECT_TRUE(fs::exists(dir_ / "kept/mk3/.mglink-scan-run"));
  EXPECT_TRUE(fs::exists(dir_ / "kept/study.map/sigma.DAT"));
  const std::string sigma = read_file(dir_ / "kept/mk3/sigma.DAT");
  ASSERT_EQ(run("(echo stale > kept/mk3/extra)"), 0);
  ASSERT_EQ(run(BIN + " " + args + " --markers mk3,study.map --keep-runs kept r5"), 0) << err_;
  EXPECT_EQ(read_file(dir_ / "kept/mk3/sigma.DAT"), sigma);
  EXPECT_FALSE(fs::exists(dir_ / "kept/mk3/extra"));
}

#endif

}  // namespace
}  // namespace mglink::scan
