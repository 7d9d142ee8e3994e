// Phenotype-coded markers in mglink-scan: the P item and the phenotype file,
// gene counting, the numbers of codominant labels against the same marker as
// an M item, dominant labels on a study with loops, the Mendel check over the
// sets, and every bad input named by file and line.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <functional>
#include <set>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scan/input.hpp"
#include "scan/phenotypes.hpp"
#include "scan/table.hpp"
#include "support/scratch_dir.hpp"

namespace mglink::scan {
namespace {

namespace fs = std::filesystem;
using mglink::testing::read_file;
using mglink::testing::ScratchDir;
using Set = std::vector<std::array<int, 2>>;

// Gene counting: phenotypes of single genotypes give the plain allele
// counts; a dominant system of two alleles has the closed form
// q(recessive) = sqrt(n_recessive / n); ABO is at a fixed point of the
// count (each frequency is its expected share).
TEST(PhenotypeCoding, GeneCountingHasItsKnownAnswers) {
  const Set aa = {{1, 1}}, ab = {{1, 2}}, bb = {{2, 2}}, dom = {{1, 1}, {1, 2}};
  int iterations = 0;
  std::vector<double> c = gene_count(2, {&aa, &ab, &ab, &bb, &bb, &bb}, iterations);
  EXPECT_EQ(c, (std::vector<double>{4.0, 8.0}));

  // 36 dominant, 64 recessive: q = 0.8.
  std::vector<const Set*> people;
  for (int i = 0; i < 36; ++i) people.push_back(&dom);
  for (int i = 0; i < 64; ++i) people.push_back(&bb);
  c = gene_count(2, people, iterations);
  EXPECT_NEAR(c[1] / 200.0, 0.8, 1e-12);
  EXPECT_GT(iterations, 2);

  // ABO (1 = A, 2 = B, 3 = O): counts of A, B, AB, O.
  const Set A = {{1, 1}, {1, 3}}, B = {{2, 2}, {2, 3}}, AB = {{1, 2}}, O = {{3, 3}};
  people.clear();
  for (auto [set, n] : std::vector<std::pair<const Set*, int>>{{&A, 186}, {&B, 38}, {&AB, 13}, {&O, 284}})
    for (int i = 0; i < n; ++i) people.push_back(set);
  c = gene_count(3, people, iterations);
  const double n2 = 2.0 * 521;
  EXPECT_NEAR(c[0] + c[1] + c[2], n2, 1e-9);
  const double p = c[0] / n2, q = c[1] / n2, r = c[2] / n2;
  // The fixed point: expected A alleles = 2 nAA + nAO + nAB.
  const double eA = 186 * (2 * p * p + 2 * p * r) / (p * p + 2 * p * r) + 13;
  const double eB = 38 * (2 * q * q + 2 * q * r) / (q * q + 2 * q * r) + 13;
  EXPECT_NEAR(eA, c[0], 1e-9);
  EXPECT_NEAR(eB, c[1], 1e-9);
  EXPECT_NEAR(r, std::sqrt(284.0 / 521), 0.02);  // the classical rough estimate
}

#if defined(MGLINK_SCAN_BIN)

const std::string LOOPS = std::string(MGLINK_SOURCE_DIR) + "/examples/loops";

// A study made from the example with loops (examples/loops), with a
// further P item that gives marker `source` (an M item) as phenotypes.
class PhenotypeScan : public ::testing::Test {
 protected:
  using Line = std::vector<std::string>;
  std::vector<std::string> dat_items;  // the example's items ("M D1S01"), in order
  std::vector<Line> lines;             // its pedigree lines, every marker in two columns
  void SetUp() override {
    std::istringstream dat(read_file(LOOPS + "/study.dat"));
    for (std::string t, n; dat >> t && t != "E" && dat >> n;) dat_items.push_back(t + " " + n);
    std::istringstream ped(read_file(LOOPS + "/study.ped"));
    for (std::string line; std::getline(ped, line);) {
      std::istringstream in(line);
      Line f;
      for (std::string w; in >> w;) {
        const auto slash = w.find('/');
        if (slash != std::string::npos && f.size() >= 5) {
          f.push_back(w.substr(0, slash));
          f.push_back(w.substr(slash + 1));
        } else {
          f.push_back(w);
        }
      }
      lines.push_back(f);
    }
  }
  // The genotype of marker `name` on a line, its labels in label order
  // (numbers as numbers); "0" "0" untyped.
  std::array<std::string, 2> genotype(const Line& f, const std::string& name) const {
    std::size_t col = 5;
    for (const std::string& it : dat_items) {
      if (it.substr(2) == name) {
        std::string a = f[col], b = f[col + 1];
        const bool numeric = std::isdigit(static_cast<unsigned char>(a[0])) != 0;
        if (numeric ? std::stod(a) > std::stod(b) : a > b) std::swap(a, b);
        return {a, b};
      }
      col += it[0] == 'M' ? 2 : 1;
    }
    ADD_FAILURE() << name;
    return {"0", "0"};
  }
  // Writes study.ped/.dat/.map with the P item `pname` made from marker
  // `source` by `phenotype_of` (genotype -> label), placed on the map with it.
  void write_study(const std::string& source, const std::string& pname,
                   const std::function<std::string(const std::string&, const std::string&)>& phenotype_of) {
    std::ofstream dat(dir_ / "study.dat");
    for (const std::string& it : dat_items) dat << it << "\n";
    dat << "P " << pname << "\nE\n";
    std::ofstream out(dir_ / "study.ped");
    for (Line f : lines) {
      const auto g = genotype(f, source);
      f.push_back(g[0] == "0" ? "0" : phenotype_of(g[0], g[1]));
      for (std::size_t k = 0; k < f.size(); ++k) out << (k ? " " : "") << f[k];
      out << "\n";
    }
    std::ofstream map(dir_ / "study.map");
    std::istringstream in(read_file(LOOPS + "/study.map"));
    for (std::string line; std::getline(in, line);) {
      map << line << "\n";
      const auto at = line.find(source + "\t");
      if (at != std::string::npos) map << line.substr(0, at) << pname << line.substr(at + source.size()) << "\n";
    }
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir_ / name) << text; }
  int scan(const std::string& args) {
    const std::string cmd = "cd '" + dir_.string() + "' && '" + MGLINK_SCAN_BIN +
                            "' --ped study.ped --dat study.dat --map study.map --trait Q1 --quiet " + args +
                            " >out.txt 2>err.txt";
    const int rc = std::system(cmd.c_str());
    err_ = read_file(dir_ / "err.txt");
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  std::map<std::string, Row> rows(const std::string& table) {
    std::vector<InputProblem> problems;
    std::map<std::string, Row> out;
    for (const Row& r : parse_table(read_file(dir_ / table), table, false, problems)) out[r[COL_MARKER]] = r;
    EXPECT_TRUE(problems.empty());
    return out;
  }
  ScratchDir scratch_;
  const fs::path dir_ = scratch_.path();
  std::string err_;
};

// Codominant labels (one genotype each) give every number of the M item,
// as text, on a study with loops (both on the general path), with counted
// and with given frequencies.
TEST_F(PhenotypeScan, CodominantLabelsGiveTheNumbersOfTheMarker) {
  std::map<std::string, std::string> declared;
  write_study("D1S03", "D1S03P", [&](const std::string& a, const std::string& b) {
    const std::string label = "g" + a + "_" + b;
    declared[label] = a + "/" + b;
    return label;
  });
  std::string pheno = "# MARKER LABEL GENOTYPES\n";
  for (const auto& [label, g] : declared) pheno += "D1S03P " + label + " " + g.substr(g.find('/') + 1) + "/" + g.substr(0, g.find('/')) + "\n";
  write("pheno.txt", pheno);
  const std::vector<int> compared = {COL_ALLELES, COL_TYPED, COL_PATH,  COL_LNL0, COL_LNL1, COL_THETA, COL_P,
                                     COL_MU1,     COL_MU2,   COL_MU3,   COL_VAR,  COL_LOD,  COL_ITER0, COL_EVALS0,
                                     COL_ITER1,   COL_EVALS1, COL_STATUS};
  for (const std::string& freq : std::vector<std::string>{"", "given"}) {
    SCOPED_TRACE(freq);
    if (!freq.empty()) {
      // The example's frequency file, with the P marker's alleles.
      std::string f = read_file(LOOPS + "/study.freq");
      const auto at = f.find("M D1S03");
      ASSERT_NE(at, std::string::npos);
      const auto end = f.find("\nM ", at + 1);
      f += "\nM D1S03P" + f.substr(at + 7, end == std::string::npos ? std::string::npos : end - at - 7) + "\n";
      write("both.freq", f);
    }
    ASSERT_EQ(scan("--markers D1S03,D1S03P --marker-phenotypes pheno.txt --force " +
                   (freq.empty() ? std::string() : "--freq-file both.freq") + " out"),
              0)
        << err_;
    auto r = rows("out/scan.tsv");
    ASSERT_EQ(r.count("D1S03P"), 1u);
    EXPECT_EQ(r["D1S03"][COL_STATUS], "ok");
    EXPECT_EQ(r["D1S03"][COL_PATH], "k-allele");  // the study has loops
    for (int c : compared) EXPECT_EQ(r["D1S03P"][c], r["D1S03"][c]) << "column " << c;
  }
}

// Dominant labels on the same marker: its smallest allele silent, so that
// a carrier of one other allele is that allele's homozygote or a carrier of
// the silent one.  Analysed on the general path over the loops, with the
// frequencies counted; the typed count is the M item's.
TEST_F(PhenotypeScan, DominantLabelsAreAnalysedOverLoops) {
  std::set<int> alleles;
  for (const Line& f : lines)
    for (const std::string& a : genotype(f, "D1S03"))
      if (a != "0") alleles.insert(std::stoi(a));
  const std::string s = std::to_string(*alleles.begin());
  auto label_of = [&](const std::string& a, const std::string& b) {
    if (a == s && b == s) return std::string("silent");
    if (a == s || b == s || a == b) return "e" + (a == s ? b : a);
    return "e" + a + "_" + b;
  };
  write_study("D1S03", "D1S03D", label_of);
  std::string pheno = "D1S03D silent " + s + "/" + s + "\n";
  for (int x : alleles) {
    const std::string a = std::to_string(x);
    if (a == s) continue;
    pheno += "D1S03D e" + a + " " + a + "/" + a + "," + s + "/" + a + "\n";
    for (int y : alleles)
      if (y > x) pheno += "D1S03D e" + a + "_" + std::to_string(y) + " " + a + "/" + std::to_string(y) + "\n";
  }
  write("pheno.txt", pheno);
  ASSERT_EQ(scan("--markers D1S03,D1S03D --marker-phenotypes pheno.txt out"), 0) << err_;
  auto r = rows("out/scan.tsv");
  const Row& d = r["D1S03D"];
  EXPECT_EQ(d[COL_STATUS], "ok") << d[COL_REASON];
  EXPECT_EQ(d[COL_PATH], "k-allele");
  EXPECT_EQ(d[COL_TYPED], r["D1S03"][COL_TYPED]);
  EXPECT_EQ(d[COL_ALLELES], r["D1S03"][COL_ALLELES]);
  EXPECT_NE(d[COL_REASON].find("gene counting"), std::string::npos) << d[COL_REASON];
  // Less information than the genotypes: a null likelihood of its own, a
  // finite LOD.
  EXPECT_NE(d[COL_LNL0], r["D1S03"][COL_LNL0]);
  EXPECT_TRUE(std::isfinite(std::stod(d[COL_LOD])));
}

// A phenotype that no genotype of the parents' phenotypes explains: the
// marker is a mendel-error naming the family, or with --mendel untype the
// family's phenotypes go and the marker is analysed.
TEST_F(PhenotypeScan, MendelCheckUsesTheSets) {
  // ABO made from a two-allele marker (A, G: A dominant); the first child
  // whose parents are both typed made AB, which neither A nor O explains.
  std::string child_family;
  for (Line& f : lines) {
    if (f[2] == "0" || genotype(f, "D1S01")[0] == "0") continue;
    int typed_parents = 0;
    for (const Line& p : lines)
      if (p[0] == f[0] && (p[1] == f[2] || p[1] == f[3]) && genotype(p, "D1S01")[0] != "0") ++typed_parents;
    if (typed_parents < 2) continue;
    child_family = f[0];
    // Its genotype becomes A/B, the allele label B unknown to D1S01.
    std::size_t col = 5;
    for (const std::string& it : dat_items) {
      if (it == "M D1S01") break;
      col += it[0] == 'M' ? 2 : 1;
    }
    f[col] = "A";
    f[col + 1] = "B";
    break;
  }
  ASSERT_FALSE(child_family.empty());
  write_study("D1S01", "ABO", [](const std::string& a, const std::string& b) {
    return b == "B" ? "AB" : a == b ? (a == "A" ? "A" : "O") : "A";
  });
  write("pheno.txt", "ABO A A/A,A/O\nABO O O/O\nABO AB A/B\nABO B B/B,B/O\n");
  write("abo.freq", "M ABO\nA A 0.3\nA B 0.1\nA O 0.6\n");
  ASSERT_EQ(scan("--markers ABO --marker-phenotypes pheno.txt --freq-file abo.freq out"), 0) << err_;
  Row r = rows("out/scan.tsv")["ABO"];
  EXPECT_EQ(r[COL_STATUS], "mendel-error");
  EXPECT_NE(r[COL_REASON].find("family " + child_family), std::string::npos) << r[COL_REASON];
  ASSERT_EQ(scan("--markers ABO --marker-phenotypes pheno.txt --freq-file abo.freq --mendel untype --force out"), 0)
      << err_;
  r = rows("out/scan.tsv")["ABO"];
  EXPECT_EQ(r[COL_STATUS], "ok") << r[COL_REASON];
  EXPECT_NE(r[COL_REASON].find("set untyped in all of family " + child_family), std::string::npos) << r[COL_REASON];
}

// Bad inputs: each named by file and line, nothing written.
TEST_F(PhenotypeScan, BadInputsAreNamedByFileAndLine) {
  write_study("D1S01", "ABO", [](const std::string& a, const std::string& b) {
    return a == b ? (a == "A" ? "A" : "O") : "AB";
  });  // every heterozygote AB
  struct Case {
    std::string pheno, args, expect;
  };
  const std::vector<Case> cases = {
      {"ABO A A/A,A/O\nABO O O/O\n", "", "marker ABO: the phenotype 'AB' is not declared in pheno.txt"},
      {"ABO A A/A,A/O\nABO O O/O\nABO AB A/B\nABO A A/A\n", "", "pheno.txt:4: marker ABO: the label A is declared twice (first on line 1)"},
      {"ABO A A/A,A/O\nABO O O/O\nABO AB A/B\n", "--freq-file abo.freq", "pheno.txt:3: marker ABO, label AB: allele B has no frequency in abo.freq"},
      {"ABO A A/A,A/O\nABO O O/O\nABO AB A-B\n", "", "pheno.txt:3: marker ABO, label AB: the genotype 'A-B' is not of the form a/b"},
      {"ABO A A/A,A/O\nABO O O/O\nABO AB A/B extra\n", "", "pheno.txt:3: a line is \"MARKER LABEL GENOTYPES\""},
      {"D1S02 A A/A\n", "", "pheno.txt:1: marker D1S02 is an M item of the data file"},
      {"ABO A A/A,A/O,A/B\nABO O O/O\nABO AB A/B,B/B\n", "", "allele B is in no phenotype of one genotype that someone has"},
      {"", "NOFILE", "marker ABO is phenotype-coded (a P item of the data file): --marker-phenotypes FILE must say"},
  };
  write("abo.freq", "M ABO\nA A 0.3\nA O 0.6\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expect);
    write("pheno.txt", c.pheno);
    const std::string args = c.args == "NOFILE" ? "" : "--marker-phenotypes pheno.txt " + c.args;
    EXPECT_EQ(scan("--markers ABO,D1S02 " + args + " --force out"), 1);
    EXPECT_NE(err_.find(c.expect), std::string::npos) << err_;
    EXPECT_NE(err_.find("nothing written"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_ / "out" / "scan.tsv"));
  }
}

#endif

}  // namespace
}  // namespace mglink::scan
