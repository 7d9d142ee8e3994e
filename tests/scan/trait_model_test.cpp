// The trait model of mglink-scan: covariates, transformations, a held or
// given model, the trait-only fits of trait.tsv, and every bad input of
// them stopping the scan before anything is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

#if defined(MGLINK_SCAN_BIN) && defined(MGLINK_BIN)

const std::string EXAMPLE = std::string(MGLINK_SOURCE_DIR) + "/examples/scan";
const std::string SCAN = std::string("'") + MGLINK_SCAN_BIN + "'";
const std::string STUDY = SCAN + " --ped '" + EXAMPLE + "/study.ped' --dat '" + EXAMPLE + "/study.dat' --map '" +
                          EXAMPLE + "/study.map' --trait Q1 --quiet";
// Markers of 2, 5 and 8 alleles, the one next to the major gene among them.
const std::string MARKERS = " --markers D1S01,D1S03,D1S07,D1S08";

// trait.tsv as name -> field per model.
using TraitTable = std::map<std::string, std::map<std::string, std::string>>;
TraitTable trait_table(const std::string& text) {
  TraitTable t;
  std::istringstream in(text);
  std::string line;
  std::vector<std::string> names;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ls(line);
    for (std::string x; std::getline(ls, x, '\t');) f.push_back(x);
    if (line.back() == '\t') f.push_back("");
    if (names.empty()) {
      names = f;
      continue;
    }
    EXPECT_EQ(f.size(), names.size()) << line;
    for (std::size_t k = 0; k < f.size() && k < names.size(); ++k) t[f[0]][names[k]] = f[k];
  }
  return t;
}

class TraitModelScan : public mglink::testing::ScanRun {};

TEST_F(TraitModelScan, HeldModelEstimatesThetaOnlyAndAGivenModelReproducesIt) {
  ASSERT_EQ(run(STUDY + MARKERS + " --trait-model held --keep-runs runs held"), 0) << err_;
  const TraitTable fit = trait_table(read_file(dir_ / "held/trait.tsv"));
  const auto& major = fit.at("major-gene");
  const std::vector<Row> table = rows("held/scan.tsv");
  ASSERT_EQ(table.size(), 4u);
  for (const Row& r : table) {
    SCOPED_TRACE(r[COL_MARKER]);
    ASSERT_EQ(r[COL_STATUS], "ok") << r[COL_REASON];
    // Every trait parameter is the fit's, bit for bit; only theta moved.
    EXPECT_EQ(r[COL_P], major.at("p"));
    EXPECT_EQ(r[COL_MU1], major.at("mu1"));
    EXPECT_EQ(r[COL_MU2], major.at("mu2"));
    EXPECT_EQ(r[COL_MU3], major.at("mu3"));
    EXPECT_EQ(r[COL_VAR], major.at("var"));
    EXPECT_EQ(r[COL_EVALS0], "0");  // nothing to estimate under the null
    EXPECT_NE(number(r[COL_THETA]), 0.25);
    EXPECT_GE(number(r[COL_LNL1]), number(r[COL_LNL0]));
  }
  // The marker beside the major gene shows it.
  EXPECT_GT(number(table[2][COL_LOD]), 3.0);

  // A five-allele marker's kept directory holds the held model: mglink run
  // there writes the table's numbers again.
  ASSERT_EQ(table[1][COL_PATH], "five-allele");
  const fs::path kept = dir_ / "runs" / "D1S03", again = dir_ / "again";
  fs::copy(kept, again);
  fs::remove(again / "sigma.DAT");
  fs::remove(again / prep::RESULT_FILE);
  ASSERT_EQ(std::system(("cd '" + again.string() + "' && '" + MGLINK_BIN + "' </dev/null >console.txt 2>&1").c_str()), 0);
  EXPECT_EQ(read_file(again / "sigma.DAT"), read_file(kept / "sigma.DAT"));
  EXPECT_EQ(read_file(again / prep::RESULT_FILE), read_file(kept / prep::RESULT_FILE));

  // The same values given in a file: the same table.
  std::string model;
  for (const char* name : {"p", "mu1", "mu2", "mu3", "var"}) model += std::string(name) + " " + major.at(name) + "\n";
  scratch_.write("model.txt", "# the fit of a segregation analysis\n" + model);
  ASSERT_EQ(run(STUDY + MARKERS + " --trait-model model.txt given"), 0) << err_;
  EXPECT_EQ(read_file(dir_ / "given/scan.tsv"), read_file(dir_ / "held/scan.tsv"));
}

TEST_F(TraitModelScan, CovariatesAndTransformationsTakeTheGeneralPath) {
  ASSERT_EQ(run(STUDY + MARKERS + " --covariates age,sex --transform log --keep-runs runs cov"), 0) << err_;
  const std::string text = read_file(dir_ / "cov/scan.tsv");
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "chr\tmarker\tpos\talleles\tlumped\tpath\ttyped\tlnL0\tlnL1\ttheta\tp\tmu1\tmu2\tmu3\tvar\tbeta_age\t"
            "beta_sex\tp_null\tmu1_null\tmu2_null\tmu3_null\tvar_null\tbeta_age_null\tbeta_sex_null\tchi2\tlod\t"
            "log10_lr\tpvalue\titer0\tevals0\titer1\tevals1\tstarts\tevals\tstatus\treason");
  std::vector<InputProblem> problems;
  std::vector<std::string> model;
  const std::vector<Row> table = parse_table(text, "cov/scan.tsv", false, problems, &model);
  ASSERT_TRUE(problems.empty());
  EXPECT_EQ(model, (std::vector<std::string>{"beta_age", "beta_sex", "p_null", "mu1_null", "mu2_null", "mu3_null",
                                             "var_null", "beta_age_null", "beta_sex_null"}));
  for (const Row& r : table) {
    SCOPED_TRACE(r[COL_MARKER]);
    EXPECT_EQ(r[COL_PATH], "k-allele");
    EXPECT_EQ(r[COL_STATUS], "ok") << r[COL_REASON];
    // The simulated age effect, 0.25 per year on the measured scale, is
    // about 0.0025 per year on the log scale (the trait is near 100).
    EXPECT_NEAR(number(r.model[0]), 0.0025, 0.001);
  }
  // The kept run says what its files cannot.
  const std::string note = read_file(dir_ / "runs/D1S03/MODEL.txt");
  EXPECT_NE(note.find("transformation: log"), std::string::npos) << note;
  EXPECT_NE(note.find("parameter 7: beta_age"), std::string::npos) << note;

  // The one-distribution model is plain least squares: worked out here for
  // the log of the trait without covariates.
  ASSERT_EQ(run(STUDY + " --markers D1S01 --transform log logonly"), 0) << err_;
  std::ifstream ped(EXAMPLE + "/study.ped");
  std::vector<double> z;
  for (std::string line; std::getline(ped, line);) {
    std::istringstream f(line);
    std::string fam, id, fa, mo, sex, y;
    f >> fam >> id >> fa >> mo >> sex >> y;
    if (y != "x") z.push_back(std::log(std::stod(y)));
  }
  double mean = 0, ss = 0, jac = 0;
  for (double v : z) mean += v / static_cast<double>(z.size());
  for (double v : z) {
    ss += (v - mean) * (v - mean);
    jac -= v;  // ln |d log y / dy| = -ln y
  }
  const double n = static_cast<double>(z.size());
  const double lnl = -0.5 * n * (std::log(ss / n) + 1.0) + jac;  // without the 2 pi constant, as mglink
  const TraitTable fit = trait_table(read_file(dir_ / "logonly/trait.tsv"));
  EXPECT_EQ(fit.at("no-major-gene").at("n_used"), std::to_string(z.size()));
  EXPECT_NEAR(number(fit.at("no-major-gene").at("lnL")), lnl, 1e-9 * std::fabs(lnl));
  EXPECT_NEAR(number(fit.at("no-major-gene").at("mu1")), mean, 1e-12 * std::fabs(mean));
  // The likelihood-ratio statistics against it.
  for (const char* m : {"mixture", "major-gene"})
    EXPECT_NEAR(number(fit.at(m).at("chi2_vs_no_major_gene")),
                2.0 * (number(fit.at(m).at("lnL")) - number(fit.at("no-major-gene").at("lnL"))), 1e-9);
}

TEST_F(TraitModelScan, PlinkPhenotypeColumnsAreCovariatesToo) {
  // The trait and age of the LINKAGE files as a PLINK phenotype file.
  std::ifstream ped(EXAMPLE + "/study.ped");
  std::string pheno = "FID IID Q1 age\n";
  for (std::string line; std::getline(ped, line);) {
    std::istringstream f(line);
    std::string fam, id, fa, mo, sex, y, age;
    f >> fam >> id >> fa >> mo >> sex >> y >> age;
    pheno += fam + " " + id + " " + y + " " + age + "\n";
  }
  scratch_.write("pheno.txt", pheno);
  ASSERT_EQ(run(STUDY + " --markers D1S07 --covariates age,sex linkage"), 0) << err_;
  ASSERT_EQ(run(SCAN + " --plink '" + EXAMPLE + "/plink' --pheno pheno.txt --trait Q1 --quiet --markers D1S07 "
                       "--covariates age,sex plink"),
            0)
      << err_;
  EXPECT_EQ(read_file(dir_ / "plink/trait.tsv"), read_file(dir_ / "linkage/trait.tsv"));
  EXPECT_EQ(rows("plink/scan.tsv")[0].model, rows("linkage/scan.tsv")[0].model);
  // A covariate the phenotype file lacks, or no header naming the columns.
  EXPECT_EQ(run(SCAN + " --plink '" + EXAMPLE + "/plink' --pheno pheno.txt --trait Q1 --covariates height out"), 1);
  EXPECT_NE(err_.find("pheno.txt:1: --covariates: the header names no column height (its columns: Q1, age; sex is "
                      "always there)"),
            std::string::npos)
      << err_;
  scratch_.write("nohead.txt", pheno.substr(pheno.find('\n') + 1));
  EXPECT_EQ(run(SCAN + " --plink '" + EXAMPLE + "/plink' --pheno nohead.txt --trait 1 --covariates age out"), 1);
  EXPECT_NE(err_.find("covariate age cannot be found"), std::string::npos) << err_;
}

TEST_F(TraitModelScan, EstimatedBoxCoxLambdaIsHeldForTheMarkers) {
  ASSERT_EQ(run(STUDY + " --markers D1S07 --transform boxcox --covariates age bc"), 0) << err_;
  const TraitTable fit = trait_table(read_file(dir_ / "bc/trait.tsv"));
  const std::vector<Row> table = rows("bc/scan.tsv");
  ASSERT_EQ(table.size(), 1u);
  // beta_age, lambda, the null's five, beta_age_null, lambda_null.
  ASSERT_EQ(table[0].model.size(), 9u);
  EXPECT_EQ(table[0].model[1], fit.at("major-gene").at("lambda"));
  EXPECT_EQ(table[0].model[8], table[0].model[1]);
  const double lambda = number(table[0].model[1]);
  EXPECT_GT(lambda, -3.0);
  EXPECT_LT(lambda, 3.0);
  // Each model's ln L is of the measured values: the major gene, with one
  // more parameter than the lambda-free fit, does not fit worse than it.
  ASSERT_EQ(run(STUDY + " --markers D1S07 --covariates age plain"), 0) << err_;
  const TraitTable plain = trait_table(read_file(dir_ / "plain/trait.tsv"));
  EXPECT_GE(number(fit.at("major-gene").at("lnL")), number(plain.at("major-gene").at("lnL")) - 1e-3);
  EXPECT_GE(number(fit.at("no-major-gene").at("lnL")), number(plain.at("no-major-gene").at("lnL")) - 1e-9);
}

// A small study for the bad-input cases.
const std::string DAT = "T Q1\nC age\nC height\nM M1\n";
const std::string PED =
    "F1 1 0 0 1 10.5 40 170 1 2\n"
    "F1 2 0 0 2 12.0 38 160 1 1\n"
    "F1 3 1 2 1 11.0 12 140 1 1\n"
    "F1 4 1 2 2 9.5 10 130 2 1\n"
    "F2 1 0 0 1 8.0 50 180 1 2\n"
    "F2 2 0 0 2 14.0 47 165 2 2\n"
    "F2 3 1 2 2 13.0 20 150 1 2\n";

TEST_F(TraitModelScan, BadInputIsListedBeforeAnythingIsWritten) {
  scratch_.write("s.dat", DAT);
  struct Case {
    const char* name;
    std::string ped;     // the pedigree file (PED when empty)
    std::string args;
    std::string model;   // model.txt, when given
    std::string message;
  };
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  const std::vector<Case> cases = {
      {"a value outside the log's domain", replace(PED, "F1 3 1 2 1 11.0", "F1 3 1 2 1 -2"), "--transform log", "",
       "s.ped:3: family F1, individual 3: the trait value -2 is outside the domain of --transform log (above 0); "
       "--trait-shift C adds a constant to every value first"},
      {"a value outside after the shift", "", "--transform boxcox --trait-shift -9", "",
       "s.ped:5: family F2, individual 1: the trait value 8 + -9 (--trait-shift) is outside the domain of "
       "--transform boxcox (above 0)"},
      {"a zero under the square root", replace(PED, "F2 3 1 2 2 13.0", "F2 3 1 2 2 0"), "--transform sqrt", "",
       "s.ped:7: family F2, individual 3: the trait value 0 is outside the domain of --transform sqrt (above 0)"},
      {"one trait value", "F1 1 0 0 1 5 40 170 1 2\nF1 2 0 0 2 5 38 160 1 1\nF1 3 1 2 1 5 12 140 1 1\n", "", "",
       "s.ped: trait Q1: fewer than two distinct values among the 3 individuals used (trait and every covariate "
       "observed): nothing to model"},
      {"a covariate the data file lacks", "", "--covariates weight", "",
       "s.dat: --covariates: the data file has no covariate (C item) named weight (its covariates: age, height; "
       "sex is always there)"},
      {"a covariate value that is no number", replace(PED, "F1 4 1 2 2 9.5 10", "F1 4 1 2 2 9.5 ten"),
       "--covariates age", "",
       "s.ped:4: family F1, individual 4: the value 'ten' of covariate age is not a number nor a missing-value code"},
      {"a covariate of one value", "", "--covariates sex,age",
       "",
       ""},  // (sex varies; filled below with a constant covariate)
      {"a model file without the means", "", "--trait-model model.txt", "p 0.3\nvar 2\n",
       "model.txt: the trait model lacks mu1, mu2, mu3"},
      {"an unknown name", "", "--covariates age --trait-model model.txt",
       "p 0.3\nmu1 9\nmu2 11\nmu3 13\nvar 2\nbeta_age 0.1\nbeta_height 1\n",
       "model.txt:7: unknown name beta_height (the names: p, mu1, mu2, mu3, var, beta_age)"},
      {"a name given twice", "", "--trait-model model.txt", "p 0.3\nmu1 9\nmu2 11\nmu3 13\nvar 2\np 0.4\n",
       "model.txt:6: p is given twice (first on line 1)"},
      {"a value that is no number", "", "--trait-model model.txt", "p 0.3\nmu1 nine\nmu2 11\nmu3 13\nvar 2\n",
       "model.txt:2: mu1: the value 'nine' is not a number"},
      {"a frequency out of range", "", "--trait-model model.txt", "p 1.5\nmu1 9\nmu2 11\nmu3 13\nvar 2\n",
       "model.txt:1: p = 1.5 must lie strictly between 0 and 1"},
      {"lambda without Box-Cox", "", "--trait-model model.txt", "p 0.3\nmu1 9\nmu2 11\nmu3 13\nvar 2\nlambda 0.5\n",
       "model.txt:6: lambda goes with --transform boxcox"},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    if (c.message.empty()) {  // a covariate of one value among those used
      c.ped = PED;
      for (const char* h : {"170", "160", "140", "130", "180", "165", "150"}) c.ped = replace(c.ped, std::string(" ") + h + " ", " 100 ");
      c.args = "--covariates height";
      c.message = "s.ped: covariate height takes one value (100) among the 7 individuals used: its effect cannot be "
                  "estimated";
    }
    scratch_.write("s.ped", c.ped.empty() ? PED : c.ped);
    if (!c.model.empty()) scratch_.write("model.txt", c.model);
    fs::remove_all(dir_ / "out");
    EXPECT_EQ(run(SCAN + " --ped s.ped --dat s.dat --trait Q1 " + c.args + " out"), 1);
    EXPECT_NE(err_.find("mglink-scan: " + c.message), std::string::npos) << err_;
    EXPECT_NE(err_.find("nothing written"), std::string::npos) << err_;
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "nothing is written";
  }
  // Options that do not go together, or are malformed.
  for (const auto& [args, message] : std::vector<std::pair<std::string, std::string>>{
           {"--transform cube", "--transform needs none, log, log10, sqrt, boxcox or boxcox=LAMBDA, not cube"},
           {"--transform boxcox=x", "--transform boxcox=LAMBDA needs a number from -10 to 10, not x"},
           {"--covariates age,age", "--covariates names age twice"},
           {"--covariates a,b,c,d,e,f,g,h,i", "--covariates: at most 8 covariates"},
           {"--trait-model held --starts prep", "--starts prep goes with --trait-model joint"},
       }) {
    SCOPED_TRACE(args);
    EXPECT_EQ(run(SCAN + " --ped s.ped --dat s.dat --trait Q1 " + args + " out"), 2);
    EXPECT_NE(err_.find(message), std::string::npos) << err_;
  }
}

TEST_F(TraitModelScan, WarningsSayWhatTheFitShows) {
  // Few values, strongly skewed: both said, on standard error and in trait.tsv.
  scratch_.write("s.dat", DAT);
  std::string ped = PED;
  ped.replace(ped.find("F2 2 0 0 2 14.0"), 15, "F2 2 0 0 2 400");
  scratch_.write("s.ped", ped);
  ASSERT_EQ(run(SCAN + " --ped s.ped --dat s.dat --trait Q1 --quiet out"), 0) << err_;
  EXPECT_NE(err_.find("mglink-scan: warning: only 7 trait values are used"), std::string::npos) << err_;
  EXPECT_NE(err_.find("mglink-scan: warning: the trait's residuals are skewed (skewness 2."), std::string::npos) << err_;
  EXPECT_NE(err_.find("consider --transform log or boxcox"), std::string::npos) << err_;
  const std::string fit = read_file(dir_ / "out/trait.tsv");
  EXPECT_NE(fit.find("only 7 trait values are used"), std::string::npos) << fit;
}

#ifdef MGLINK_SIM_BIN
TEST_F(TraitModelScan, SimulatedCovariateEffectsAreRecovered) {
  ASSERT_EQ(run(std::string("'") + MGLINK_SIM_BIN +
                "' --scan-study --seed 11 --families 150 --markers-per-chr 2 --age-effect 0.5 --sex-effect 4 --out sim"),
            0)
      << err_;
  ASSERT_EQ(run(SCAN + " --ped sim/study.ped --dat sim/study.dat --map sim/study.map --trait Q1 --quiet "
                       "--markers D1S01 --covariates age,sex out"),
            0)
      << err_;
  const TraitTable fit = trait_table(read_file(dir_ / "out/trait.tsv"));
  for (const char* m : {"no-major-gene", "mixture", "major-gene"}) {
    SCOPED_TRACE(m);
    EXPECT_NEAR(number(fit.at(m).at("beta_age")), 0.5, 0.05);
    EXPECT_NEAR(number(fit.at(m).at("beta_sex")), 4.0, 1.2);
  }
  // With the covariates the major gene's means are the simulated 85, 100,
  // 115, each moved by the effects at the covariates' means (about 2: half
  // the people are women): 15 apart.
  const auto& major = fit.at("major-gene");
  EXPECT_NEAR(number(major.at("mu2")) - number(major.at("mu1")), 15.0, 1.5);
  EXPECT_NEAR(number(major.at("mu3")) - number(major.at("mu2")), 15.0, 1.5);
}
#endif

#endif

}  // namespace
}  // namespace mglink::scan
