// The results table scan.tsv: one header line, then one tab-separated line
// per marker, in scan order.  Numbers are written in the shortest form that
// reads back to the same double; what a failed marker lacks is empty.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "scan/study.hpp"

namespace mglink::scan {

inline constexpr std::array<const char*, 27> COLUMNS = {
    "chr",    "marker", "pos",    "alleles", "lumped",   "path",   "typed",  "lnL0",   "lnL1",  "theta",
    "p",      "mu1",    "mu2",    "mu3",     "var",      "chi2",   "lod",    "log10_lr",
    "pvalue", "iter0",  "evals0", "iter1",   "evals1",   "starts", "evals",  "status", "reason"};

// Column indices.
enum Column : std::size_t {
  COL_CHR, COL_MARKER, COL_POS, COL_ALLELES, COL_LUMPED, COL_PATH, COL_TYPED, COL_LNL0, COL_LNL1, COL_THETA,
  COL_P, COL_MU1, COL_MU2, COL_MU3, COL_VAR, COL_CHI2, COL_LOD, COL_LOG10_LR, COL_PVALUE,
  COL_ITER0, COL_EVALS0, COL_ITER1, COL_EVALS1, COL_STARTS, COL_EVALS, COL_STATUS, COL_REASON
};

// A line of the table: the columns above, and the trait model's own
// (beta_NAME per covariate, lambda), written after var.
struct Row {
  std::array<std::string, COLUMNS.size()> cell;
  std::vector<std::string> model = std::vector<std::string>(5);  // the null estimates of the plain model
  // The LOD curve (--lod-curve): theta, profile ln L, LOD; for
  // lod_curve.tsv, not a part of the line.
  std::vector<std::array<double, 3>> curve;
  std::string& operator[](std::size_t k) { return cell[k]; }
  const std::string& operator[](std::size_t k) const { return cell[k]; }
  bool operator==(const Row&) const = default;
};

// The names of the trait model's columns, after var: beta_NAME per
// covariate, lambda with a Box-Cox transformation, then the null
// hypothesis's estimates (p_null, mu1_null, mu2_null, mu3_null, var_null,
// beta_NAME_null, lambda_null), then with a LOD curve theta_low and
// theta_high (the 1-LOD support interval).
std::vector<std::string> model_column_names(const std::vector<std::string>& covariates = {}, bool boxcox = false,
                                            bool curve = false);

// lod_curve.tsv: its header line, and the lines of a row's curve.
std::string curve_header_line();
std::string curve_lines(const Row& row);

// The header line, with the model's columns `model` after var, and its line end.
std::string header_line(const std::vector<std::string>& model = model_column_names());
// A row as a line, with its line end.  Tabs and line ends inside a field
// (only the reason could hold them) become blanks.
std::string row_line(const Row& row);
// The shortest text that reads back as exactly v.
std::string number_text(double v);

// The rows of a table text, and in `model` the names of its model's
// columns (those between var and chi2).  A line ends in LF or CR-LF (a table saved on
// another system).  `complete_only`: a last line without its LF (a scan
// stopped while writing it) is dropped instead of being a problem.  Problems: no or another header line, a line with another number
// of fields.
std::vector<Row> parse_table(const std::string& text, const std::string& file, bool complete_only,
                             std::vector<InputProblem>& problems, std::vector<std::string>* model = nullptr);

// The whole content of a file; false when it cannot be opened or read.
bool read_whole_file(const std::string& path, std::string& text);

}  // namespace mglink::scan
