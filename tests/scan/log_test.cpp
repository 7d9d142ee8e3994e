// OUTDIR/scan.log: the record of a run next to its table, on the shipped
// example study; continued by --resume, gathered by --merge.
#include <gtest/gtest.h>

#include <string>

#include "support/scan_run.hpp"

namespace mglink::scan {
namespace {

using mglink::testing::read_file;
using mglink::testing::ScanRun;

#if defined(MGLINK_SCAN_BIN)

const std::string EXAMPLE = std::string(MGLINK_SOURCE_DIR) + "/examples/scan";
const std::string BIN = std::string("'") + MGLINK_SCAN_BIN + "'";

class ScanLog : public ScanRun {
 protected:
  std::string log(const std::string& dir) { return read_file(dir_ / dir / "scan.log"); }
  // Copies the example into the scratch directory, so that the command
  // line names it as a user would.
  void copy_example() { ASSERT_EQ(run("cp -r '" + EXAMPLE + "' study"), 0); }
};

// Each expected line of the log, in this order.
void expect_lines_in_order(const std::string& text, const std::vector<std::string>& lines) {
  std::size_t at = 0;
  for (const std::string& l : lines) {
    const std::size_t found = text.find(l, at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << l << "\n" << text;
    at = found + 1;
  }
}

TEST_F(ScanLog, RecordsTheCommandTheInputTheOptionsTheTraitModelAndTheSummary) {
  copy_example();
  const std::string args =
      "--ped study/study.ped --dat study/study.dat --map study/study.map --trait Q1 --threads 2 out";
  ASSERT_EQ(run(BIN + " " + args), 0) << err_;
  const std::string text = log("out");
  expect_lines_in_order(
      text, {"\ncommand: mglink-scan " + args + "\n", "\nin: " + dir_.string() + "\n", "\nstarted: 20",
             "\nfinished: 20",
             "\ninput\n",
             "  pedigree file: study/study.ped\n  data file: study/study.dat\n  map file: study/study.map\n",
             "  read: 502 individuals in 60 families, 25 markers\n",
             "  families analysed: 60\n  individuals analysed: 502 (181 founders)\n",
             "  trait Q1: 444 values used, 58 individuals without a value, 0 values dropped with their families\n",
             "  markers in the table: 25\n",
             "  by allele count: 2 alleles: 6, 4 alleles: 6, 5 alleles: 6, 8 alleles: 6, not counted: 1\n",
             "  by chromosome: 1: 12, 2: 12, X: 1\n",
             "  by status: mendel-error: 1, ok: 23, skipped: 1\n",
             "\noptions in force\n", "  --trait Q1\n", "  --trait-model joint\n", "  --freq founders\n  --mendel report\n",
             "  --starts fitted\n  --search converge\n  --theta-starts 0.25,0.05,0.45\n  --threads 2\n",
             "\ntrait model\n  fitted on the trait alone (no marker information): ln L -1",
             "  p (frequency of major allele 1): 0.", "  var (variance within a genotype): ",
             "\nmessages\n  (none)\n",
             "\nsummary\n  25 markers: 23 analysed (23 ok), 2 not analysed (1 mendel-error, 1 skipped)\n",
             "  top LOD scores: D1S07 (chr 1 at 60.0) ",
             "  wrote out/scan.tsv\n  wrote out/scan.svg\n  wrote out/trait.tsv\n  wrote out/scan.log\n"});
  // The summary on standard output is the log's.
  const std::string summary = text.substr(text.find("\nsummary\n") + 9);
  EXPECT_NE(out_.find("mglink-scan: " + summary.substr(2, summary.find('\n') - 2) + "\n"), std::string::npos)
      << out_;
  // The plot's title names the trait and the study, as the log does.
  EXPECT_NE(read_file(dir_ / "out/scan.svg").find(">LOD scores of trait Q1 in study.ped (23 markers analysed, mglink-scan)<"),
            std::string::npos);
  expect_lines_in_order(text, {"\nstudy: study/study.ped\ntrait: Q1\n"});
  // The version line is the program's own --version.
  ASSERT_EQ(run(BIN + " --version"), 0);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), out_);
}

// The messages a run writes on standard error are in its log (progress
// lines aside), also when --quiet keeps the summary off the terminal.
TEST_F(ScanLog, KeepsTheWarningsOfARun) {
  const std::string loops = std::string(MGLINK_SOURCE_DIR) + "/examples/loops";
  ASSERT_EQ(run(BIN + " --ped '" + loops + "/study.ped' --dat '" + loops + "/study.dat' --map '" + loops +
                "/study.map' --trait Q1 --markers D1S06 --lump --quiet out"),
            0)
      << err_;
  EXPECT_EQ(out_, "");
  const std::string warning =
      "mglink-scan: warning: --lump has no effect in a study with loops: every marker keeps all its alleles";
  EXPECT_NE(err_.find(warning), std::string::npos) << err_;
  const std::string text = log("out");
  expect_lines_in_order(text, {"  --lump\n", "  --quiet\n", "\nmessages\n  " + warning + "\n\nsummary\n",
                               "  1 marker: 1 analysed (1 ok)\n"});
  EXPECT_EQ(text.find(" markers, "), std::string::npos) << "a progress line in the log";
}

// --resume appends to the log of the run it continues; --merge writes its
// own record, then each slice's log as the slice's run wrote it.
TEST_F(ScanLog, ContinuedByResumeAndGatheredByMerge) {
  copy_example();
  const std::string study = "--ped study/study.ped --dat study/study.dat --map study/study.map --trait Q1 "
                            "--markers D1S01,D1S02,D1S07,D2S03 --quiet";
  ASSERT_EQ(run(BIN + " " + study + " out"), 0) << err_;
  const std::string first = log("out");
  // An interrupted run leaves the first markers: keep two of them.
  std::string table = read_file(dir_ / "out/scan.tsv");
  std::size_t cut = 0;
  for (int k = 0; k < 3; ++k) cut = table.find('\n', cut) + 1;
  scratch_.write("out/scan.tsv", table.substr(0, cut));
  ASSERT_EQ(run(BIN + " " + study + " --resume out"), 0) << err_;
  const std::string resumed = log("out");
  ASSERT_EQ(resumed.substr(0, first.size()), first);
  expect_lines_in_order(resumed.substr(first.size()),
                        {"\n---- continued with --resume\nmglink-scan ",
                         "  continued (--resume): 2 markers already in the table\n", "  --resume\n",
                         "  4 markers: 4 analysed (4 ok)\n"});
  EXPECT_EQ(read_file(dir_ / "out/scan.tsv"), table);

  ASSERT_EQ(run(BIN + " " + study + " --chunk 1/2 c1 && " + BIN + " " + study + " --chunk 2/2 c2"), 0) << err_;
  const std::string c1 = log("c1"), c2 = log("c2");
  expect_lines_in_order(c1, {"  --chunk 1/2\n", "  2 markers: 2 analysed (2 ok)\n"});
  ASSERT_EQ(run(BIN + " --merge c1/scan.tsv c2/scan.tsv merged"), 0) << err_;
  expect_lines_in_order(log("merged"),
                        {"\ncommand: mglink-scan --merge c1/scan.tsv c2/scan.tsv merged\n",
                         "  tables merged: 2\n", "  4 markers: 4 analysed (4 ok)\n",
                         "\n---- slice 1 of 2: c1/scan.tsv\n" + c1 + "\n---- slice 2 of 2: c2/scan.tsv\n" + c2});
}

#endif

}  // namespace
}  // namespace mglink::scan
