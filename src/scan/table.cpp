/*
 * Writes and reads the scan results table. header_line and row_line put the fixed COLUMNS in order
 * and insert the trait model's own columns right after var. parse_table reverses this: it takes
 * the model's column names from the header it reads, then checks that header by rebuilding it with
 * header_line. curve_lines writes a row's LOD curve as separate lines, each repeating the row's
 * chr and marker.
 */
#include "scan/table.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

#include "scan/input.hpp"

namespace mglink::scan {

// Row_line and parse_table place these names exactly after var. For example, covariates {age} with
// neither Box-Cox nor curve give seven names: beta_age, p_null, mu1_null, mu2_null, mu3_null,
// var_null, beta_age_null.
std::vector<std::string> model_column_names(const std::vector<std::string>& covariates, bool boxcox, bool curve) {
  std::vector<std::string> names;
  for (const std::string& c : covariates) names.push_back("beta_" + c);
  if (boxcox) names.push_back("lambda");
  for (const char* n : {"p_null", "mu1_null", "mu2_null", "mu3_null", "var_null"}) names.push_back(n);
  for (const std::string& c : covariates) names.push_back("beta_" + c + "_null");
  if (boxcox) names.push_back("lambda_null");
  if (curve) {
    names.push_back("theta_low");
    names.push_back("theta_high");
  }
  return names;
}

std::string curve_header_line() { return "chr\tmarker\ttheta\tlnL\tlod\n"; }

std::string curve_lines(const Row& row) {
  std::string s;
  for (const auto& [theta, lnl, lod] : row.curve)
    s += row[COL_CHR] + "\t" + row[COL_MARKER] + "\t" + number_text(theta) + "\t" + number_text(lnl) + "\t" +
         number_text(lod) + "\n";
  return s;
}

std::string header_line(const std::vector<std::string>& model) {
  std::string s;
  for (std::size_t k = 0; k < COLUMNS.size(); ++k) {
    if (k > 0) s += '\t';
    s += COLUMNS[k];
    if (k == COL_VAR)
      for (const std::string& m : model) s += "\t" + m;
  }
  return s + "\n";
}

std::string row_line(const Row& row) {
  std::string s;
  // A tab, CR or LF inside a field becomes a blank, so the line still has exactly one field per
  // column when it is read back.
  const auto field = [&s](const std::string& f) {
    for (char c : f) s += (c == '\t' || c == '\n' || c == '\r') ? ' ' : c;
  };
  for (std::size_t k = 0; k < row.cell.size(); ++k) {
    if (k > 0) s += '\t';
    field(row.cell[k]);
    if (k == COL_VAR)
      for (const std::string& m : row.model) {
        s += '\t';
        field(m);
      }
  }
  return s + "\n";
}

std::string number_text(double v) {
  char buf[64];
  // std::to_chars with no format or precision writes the shortest text that reads back to the same
  // double.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

namespace {

// Every tab starts a new field. An empty line gives one empty field, and "a\tb\t" splits into "a",
// "b" and "".
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::size_t i = 0;
  while (true) {
    const std::size_t j = line.find('\t', i);
    f.push_back(line.substr(i, j == std::string::npos ? std::string::npos : j - i));
    if (j == std::string::npos) break;
    i = j + 1;
  }
  return f;
}

}  // namespace

std::vector<Row> parse_table(const std::string& text, const std::string& file, bool complete_only,
                             std::vector<InputProblem>& problems, std::vector<std::string>* model) {
  std::vector<Row> rows;
  std::size_t at = 0;
  long line_no = 0;
  std::vector<std::string> names;  // the model's columns
  std::size_t width = COLUMNS.size();
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    const bool complete = end != std::string::npos;
    // A text ending in LF leaves at equal to the size, so no empty last row appears. A last line
    // without its LF runs to the end of the text, or is dropped when complete_only is set.
    if (!complete) {
      if (complete_only) break;
      end = text.size();
    }
    std::string line = text.substr(at, end - at);
    at = complete ? end + 1 : end;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line_no == 1) {
      // The fixed columns, with the model's between var and chi2.
      const auto h = split_tabs(line);
      // Any fields beyond the fixed columns are taken as the model's names, read from just after
      // var. The rebuilt header must then equal the line exactly; otherwise the names are dropped
      // and the rows are read at the fixed width.
      if (h.size() >= COLUMNS.size()) {
        const std::size_t extra = h.size() - COLUMNS.size();
        names.assign(h.begin() + COL_VAR + 1, h.begin() + static_cast<long>(COL_VAR + 1 + extra));
      }
      if (line + "\n" != header_line(names)) {
        names.clear();
        problems.push_back(InputProblem{file, 1, "", "",
                                        "the first line is not the header of a scan table (columns chr, marker, "
                                        "..., reason)"});
      }
      width = COLUMNS.size() + names.size();
      continue;
    }
    const auto f = split_tabs(line);
    if (f.size() != width) {
      problems.push_back(InputProblem{file, line_no, "", "",
                                      "the line has " + std::to_string(f.size()) + " fields, the header " +
                                          std::to_string(width)});
      continue;
    }
    Row r;
    // A Row starts with five empty model cells, so they are cleared first and the row ends up with
    // exactly the header's model columns.
    r.model.clear();
    std::size_t j = 0;
    for (std::size_t k = 0; k < r.cell.size(); ++k) {
      r.cell[k] = f[j++];
      if (k == COL_VAR)
        for (std::size_t m = 0; m < names.size(); ++m) r.model.push_back(f[j++]);
    }
    rows.push_back(std::move(r));
  }
  if (line_no == 0)
    problems.push_back(InputProblem{file, 0, "", "", "the file is empty (no header line)"});
  if (model != nullptr) *model = names;
  return rows;
}

bool read_whole_file(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return false;
  text = s.str();
  return true;
}

}  // namespace mglink::scan
