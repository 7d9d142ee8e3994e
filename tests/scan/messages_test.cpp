// What mglink-scan tells a person: input problems grouped by kind with a
// count and, when every pedigree line is off the same way, what is likely
// wrong; the summary of the statuses; LOD scores with three decimals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scan/messages.hpp"
#include "support/scan_run.hpp"

namespace mglink::scan {
namespace {

using mglink::testing::ScanRun;

TEST(ScanMessages, ProblemsOfOneKindAreShownAFewAtATimeWithACount) {
  std::vector<InputProblem> problems;
  // Six lines of one kind (the value differs, the kind does not), another
  // kind in between, and a kind of exactly one more than the few shown.
  for (int k = 1; k <= 6; ++k) {
    problems.push_back({"s.ped", k, "1", std::to_string(k), "the value '" + std::to_string(k * 7) + "x' of trait Q1 is not a number"});
    if (k == 2) problems.push_back({"s.map", 4, "", "", "marker m2 is listed twice (first on line 3)"});
  }
  for (int k = 1; k <= 4; ++k) problems.push_back({"s.dat", 10 + k, "", "", "unknown item type 'Q'"});
  problems.push_back({"s.freq", 0, "", "", "cannot open the file"});
  problems.push_back({"t.freq", 0, "", "", "cannot open the file"});  // another file: another kind
  const std::vector<std::string> lines = grouped_problems(problems, 3);
  const std::vector<std::string> expected = {
      "s.ped:1: family 1, individual 1: the value '7x' of trait Q1 is not a number",
      "s.ped:2: family 1, individual 2: the value '14x' of trait Q1 is not a number",
      "s.map:4: marker m2 is listed twice (first on line 3)",
      "s.ped:3: family 1, individual 3: the value '21x' of trait Q1 is not a number",
      "s.ped: ... and 3 more lines like it",
      "s.dat:11: unknown item type 'Q'",
      "s.dat:12: unknown item type 'Q'",
      "s.dat:13: unknown item type 'Q'",
      "s.dat:14: unknown item type 'Q'",
      "s.freq: cannot open the file",
      "t.freq: cannot open the file",
  };
  EXPECT_EQ(lines, expected);

  // Problems of no single line are counted as problems.
  std::vector<InputProblem> whole(5, InputProblem{"s.ped", 0, "", "", "a problem of the file"});
  const std::vector<std::string> two = grouped_problems(whole, 2);
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[2], "s.ped: ... and 3 more problems like it");
}

TEST(ScanMessages, SummaryCountsAnalysedAndNotAnalysedMarkersByStatus) {
  const auto row = [](const std::string& status, const std::string& lod) {
    Row r{};
    r[COL_MARKER] = "m";
    r[COL_STATUS] = status;
    r[COL_LOD] = lod;
    return r;
  };
  struct Case {
    std::vector<Row> rows;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {{row("ok", "1.5"), row("ok", "0.2"), row("mendel-error", ""), row("skipped", ""), row("ok", "0")},
       "5 markers: 3 analysed (3 ok), 2 not analysed (1 mendel-error, 1 skipped)"},
      {{row("ok", "1.5"), row("below-null", "-0.1"), row("maximum-not-found", "0.3")},
       "3 markers: 3 analysed (1 below-null, 1 maximum-not-found, 1 ok)"},
      {{row("skipped", ""), row("unusable-start", "")}, "2 markers: 0 analysed, 2 not analysed (1 skipped, 1 unusable-start)"},
      {{row("ok", "2")}, "1 marker: 1 analysed (1 ok)"},
      {{}, "0 markers: 0 analysed"},
  };
  for (const Case& c : cases) EXPECT_EQ(status_summary(c.rows), c.summary);
}

TEST(ScanMessages, LodScoresForPeople) {
  const std::vector<std::pair<double, std::string>> cases = {
      {9.243314176819249, "9.243"}, {-4.942906090372927e-14, "0.000"}, {-0.0004, "0.000"},
      {-0.0006, "-0.001"},          {0.0, "0.000"},                     {-0.0, "0.000"},
      {1e308, "1e+308"},            {-1e308, "-1e+308"},                {1e7, "10000000.000"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(lod_text(v), text) << v;
  EXPECT_EQ(lod_text(-0.001, 2), "0.00");
  EXPECT_EQ(lod_text(3.14159, 2), "3.14");
}

#if defined(MGLINK_SCAN_BIN)

using ScanMessageRun = ScanRun;

// A data file that declares a marker the pedigree file lacks one allele
// column of, on every line: the same problem on every line is shown three
// times and counted, and the file as a whole is said to be off by a column.
TEST_F(ScanMessageRun, AMissingColumnOnEveryLineIsShownOnceWithItsLikelyCause) {
  scratch_.write("s.dat", "T Q1\nM m1\nM m2\n");
  std::string ped;
  for (int k = 1; k <= 12; ++k) ped += "F 1" + std::to_string(k) + " 0 0 1 " + std::to_string(k) + " 1 2 1\n";
  scratch_.write("s.ped", ped);
  ASSERT_EQ(run(std::string("'") + MGLINK_SCAN_BIN + "' --ped s.ped --dat s.dat --trait Q1 out"), 1);
  EXPECT_EQ(err_,
            "mglink-scan: s.ped:1: family F, individual 11: the line ends after 9 columns, within marker m2 (line 3 "
            "of s.dat)\n"
            "mglink-scan: s.ped:2: family F, individual 12: the line ends after 9 columns, within marker m2 (line 3 "
            "of s.dat)\n"
            "mglink-scan: s.ped:3: family F, individual 13: the line ends after 9 columns, within marker m2 (line 3 "
            "of s.dat)\n"
            "mglink-scan: s.ped: ... and 9 more lines like it\n"
            "mglink-scan: s.ped: every line has 9 columns and ends after the first allele of marker m2 (line 3 of "
            "s.dat): the pedigree file likely lacks a column the data file declares (a marker's second allele, or an "
            "item before it), or the data file declares an item too many before it\n"
            "mglink-scan: 13 problems in the input; nothing written\n");
  EXPECT_FALSE(scratch_.exists("out"));

  // A column too many on every line, or a marker the data file declares
  // that no line holds.
  ped.clear();
  for (int k = 1; k <= 3; ++k) ped += "F " + std::to_string(k) + " 0 0 1 " + std::to_string(k) + " 7 1 2 1 1\n";
  scratch_.write("s.ped", ped);
  ASSERT_EQ(run(std::string("'") + MGLINK_SCAN_BIN + "' --ped s.ped --dat s.dat --trait Q1 out"), 1);
  EXPECT_NE(err_.find("mglink-scan: s.ped: every line has 11 columns, 1 column more than the items of the data file "
                      "s.dat take (10 with the five leading columns): the pedigree file likely holds columns the "
                      "data file does not declare"),
            std::string::npos)
      << err_;
  scratch_.write("s3.dat", "T Q1\nM m1\nM m2\nM m3\nM m4\nE\n");
  ped.clear();
  for (int k = 1; k <= 3; ++k) ped += "F " + std::to_string(k) + " 0 0 1 " + std::to_string(k) + " 1/2 1 1\n";
  scratch_.write("s.ped", ped);
  ASSERT_EQ(run(std::string("'") + MGLINK_SCAN_BIN + "' --ped s.ped --dat s3.dat --trait Q1 out"), 1);
  EXPECT_NE(err_.find("mglink-scan: s.ped: every line has 9 columns and ends before item m3 (line 4 of s3.dat): the "
                      "data file likely declares 2 items (m3, m4) that the pedigree file does not hold\n"),
            std::string::npos)
      << err_;

  // One bad line among good ones is that line's problem, with no guess about
  // the files.
  scratch_.write("s.ped", "F 1 0 0 1 5 1 2 1 1\nF 2 0 0 2 6 1 2 1\nF 3 0 0 1 7 1 1 2 2\n");
  ASSERT_EQ(run(std::string("'") + MGLINK_SCAN_BIN + "' --ped s.ped --dat s.dat --trait Q1 out"), 1);
  EXPECT_EQ(err_,
            "mglink-scan: s.ped:2: family F, individual 2: the line ends after 9 columns, within marker m2 (line 3 "
            "of s.dat)\n"
            "mglink-scan: 1 problem in the input; nothing written\n");
}

#endif

}  // namespace
}  // namespace mglink::scan
