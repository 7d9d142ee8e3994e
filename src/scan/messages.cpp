/*
 * Words the input problems, a table's statuses and its LOD scores for people. grouped_problems
 * reduces each problem to a kind with problem_kind and counts every kind before it decides what to
 * show. top_lod_text draws on top_markers and lod_text.
 */
#include "scan/messages.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace mglink::scan {

std::string problem_kind(const InputProblem& p) {
  std::string kind = p.file + '\n';
  bool in_quote = false;
  for (std::size_t i = 0; i < p.text.size(); ++i) {
    const char c = p.text[i];
    if (c == '\'') {
      in_quote = !in_quote;
      kind += c;
    } else if (in_quote) {
      continue;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      if (kind.back() != '#') kind += '#';
    } else {
      kind += c;
    }
  }
  return kind;
}

std::vector<std::string> grouped_problems(const std::vector<InputProblem>& problems, std::size_t first_few) {
  // A first_few of 0 is taken as 1.
  first_few = std::max<std::size_t>(first_few, 1);
  std::map<std::string, std::size_t> total, seen;
  std::vector<std::string> kinds;
  kinds.reserve(problems.size());
  for (const InputProblem& p : problems) {
    kinds.push_back(problem_kind(p));
    ++total[kinds.back()];
  }
  std::vector<std::string> lines;
  for (std::size_t k = 0; k < problems.size(); ++k) {
    // at is this problem's place within its kind, and all is the kind's size.
    const std::size_t at = ++seen[kinds[k]];
    const std::size_t all = total[kinds[k]];
    // A kind just one over the few is shown whole: "1 more like it" says less.
    if (at <= first_few || all == first_few + 1) lines.push_back(format_problem(problems[k]));
    // With first_few 3, a kind of 4 shows all four. A kind of 5 shows three and then "... and 2
    // more", placed right after the third.
    if (at == first_few && all > first_few + 1)
      lines.push_back(problems[k].file + ": ... and " + std::to_string(all - first_few) + " more " +
                      (problems[k].line > 0 ? "lines" : "problems") + " like it");
  }
  return lines;
}

std::string status_summary(const std::vector<Row>& rows) {
  std::map<std::string, long> analysed, other;
  long n_analysed = 0, n_other = 0;
  for (const Row& r : rows) {
    // A row without a LOD score counts as not analysed, whatever its status.
    if (r[COL_LOD].empty()) {
      ++other[r[COL_STATUS]];
      ++n_other;
    } else {
      ++analysed[r[COL_STATUS]];
      ++n_analysed;
    }
  }
  const auto counts = [](const std::map<std::string, long>& by) {
    std::string s;
    // std::map lists the statuses in alphabetical order.
    for (const auto& [status, n] : by) s += (s.empty() ? "" : ", ") + std::to_string(n) + " " + status;
    return s.empty() ? s : " (" + s + ")";
  };
  std::string s = std::to_string(rows.size()) + (rows.size() == 1 ? " marker: " : " markers: ") +
                  std::to_string(n_analysed) + " analysed" + counts(analysed);
  if (n_other > 0) s += ", " + std::to_string(n_other) + " not analysed" + counts(other);
  return s;
}

std::string lod_text(double lod, int decimals) {
  // Written as !(x < 1e15) so that NaN takes this path too.
  if (!(std::abs(lod) < 1e15)) return number_text(lod);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, lod);
  std::string s = buf;
  // A minus sign before nothing but zeros and a point is dropped: "-0.000" reads "0.000".
  if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
  return s;
}

std::vector<const Row*> top_markers(const std::vector<Row>& rows, std::size_t n) {
  std::vector<std::pair<double, const Row*>> lods;
  for (const Row& r : rows) {
    double v = 0;
    if (parse_number(r[COL_LOD], v)) lods.emplace_back(v, &r);
  }
  std::stable_sort(lods.begin(), lods.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<const Row*> top;
  for (std::size_t k = 0; k < lods.size() && k < n; ++k) top.push_back(lods[k].second);
  return top;
}

std::string top_lod_text(const std::vector<Row>& rows, std::size_t n) {
  std::string s;
  for (const Row* r : top_markers(rows, n)) {
    double v = 0;
    // Cannot fail, since top_markers kept only rows whose LOD parsed.
    parse_number((*r)[COL_LOD], v);
    s += (s.empty() ? "" : "; ") + (*r)[COL_MARKER];
    if (!(*r)[COL_CHR].empty()) s += " (chr " + (*r)[COL_CHR] + " at " + (*r)[COL_POS] + ")";
    s += " " + lod_text(v);
  }
  return s;
}

}  // namespace mglink::scan
