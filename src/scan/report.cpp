/*
 * Assembles the scan's HTML report as one self-contained string: a heading from the run facts, the
 * LOD plots inlined as SVG, the top-marker and all-marker tables, the trait model, the study, the
 * messages, the options and the command to repeat the run. Table cells show rounded numbers but
 * keep the full value in a data-v attribute. The embedded script sorts on those values, filters
 * the full table and chooses which plot is visible. It finds elements by id, so report_html must
 * emit #chromosome, #filter, #shown and #all-markers and place the script after them.
 */
#include "scan/report.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "scan/messages.hpp"

namespace mglink::scan {

// Escapes the characters that matter in HTML text and in quoted attributes, the apostrophe
// included, so the result also fits inside single-quoted attributes. The reserve is only a lower
// bound, since escapes lengthen the text.
std::string html_escape(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&#39;"; break;
      default: o += c;
    }
  }
  return o;
}

namespace {

// A number of the table rounded for people; the text as it is when it is
// not a number (an empty field stays empty).
std::string rounded(const std::string& text, int decimals) {
  // Anything that does not parse passes through unchanged, the empty field included, so blanks
  // stay blank.
  double v = 0;
  if (!parse_number(text, v)) return text;
  return lod_text(v, decimals);
}

std::string significant(const std::string& text, int digits) {
  double v = 0;
  if (!parse_number(text, v)) return text;
  // %.*g keeps `digits` significant digits and switches to exponent form for very large or very
  // small values. With 3 digits, 0.0001234 gives 0.000123 and 1234567 gives 1.23e+06.
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.*g", digits, v);
  return buf;
}

// The SVG without its XML declaration, for inlining.
std::string inline_svg(const std::string& svg) {
  // An XML declaration cannot stand inside an HTML page, so everything before <svg is cut. A
  // string without <svg is returned whole.
  const auto at = svg.find("<svg");
  return at == std::string::npos ? svg : svg.substr(at);
}

// The columns the report's table shows: index into the row, how it is
// rounded, and whether it sorts as a number.
struct Shown {
  Column col;
  const char* title;
  int decimals;    // >= 0: decimals; < 0: -significant digits; 100: as it is
  bool numeric;
};

// These entries fix the table's column order. The p-value shows three significant digits (decimals
// -3); theta, LOD and the log-likelihoods show three decimals; the rest are shown verbatim.
// numeric becomes the header's data-type, which tells the script whether to sort the column as
// numbers or as lower-cased text.
constexpr Shown SHOWN[] = {
    {COL_CHR, "chr", 100, true},        {COL_MARKER, "marker", 100, false}, {COL_POS, "pos", 100, true},
    {COL_ALLELES, "alleles", 100, true}, {COL_PATH, "path", 100, false},    {COL_TYPED, "typed", 100, true},
    {COL_THETA, "theta", 3, true},       {COL_LOD, "LOD", 3, true},         {COL_PVALUE, "p-value", -3, true},
    {COL_LNL0, "lnL0", 3, true},         {COL_LNL1, "lnL1", 3, true},       {COL_STATUS, "status", 100, false},
    {COL_REASON, "reason", 100, false},
};

std::string cell_text(const Row& r, const Shown& c) {
  const std::string& v = r[c.col];
  // 100 is a sentinel for verbatim and must be tested before the sign test, since it is also >= 0.
  if (c.decimals == 100) return v;
  return c.decimals >= 0 ? rounded(v, c.decimals) : significant(v, -c.decimals);
}

// A table of rows: a header, then one line per marker; each cell holds its
// full value in data-v for sorting.
std::string marker_table(const std::string& id, const std::vector<const Row*>& rows) {
  std::string s = "<table id=\"" + id + "\" class=\"markers\">\n<thead><tr>";
  for (const Shown& c : SHOWN)
    s += std::string("<th data-type=\"") + (c.numeric ? "num" : "text") + "\" title=\"sort\">" + c.title + "</th>";
  s += "</tr></thead>\n<tbody>\n";
  for (const Row* r : rows) {
    // The row's status becomes its class, which the stylesheet uses to grey out skipped and
    // mendel-error rows.
    s += "<tr class=\"" + html_escape((*r)[COL_STATUS]) + "\">";
    for (const Shown& c : SHOWN) {
      const std::string& full = (*r)[c.col];
      // data-v holds the unrounded text, so sorting in the page uses full precision. An empty
      // data-v makes the script place that row last in either direction.
      s += "<td data-v=\"" + html_escape(full) + "\">" + html_escape(cell_text(*r, c)) + "</td>";
    }
    s += "</tr>\n";
  }
  return s + "</tbody>\n</table>\n";
}

std::string definition_list(const std::vector<std::pair<std::string, std::string>>& items) {
  std::string s = "<table class=\"facts\">\n";
  for (const auto& [k, v] : items) s += "<tr><th>" + html_escape(k) + "</th><td>" + html_escape(v) + "</td></tr>\n";
  return s + "</table>\n";
}

// A tab-separated table (trait.tsv) as an HTML table, its numbers rounded
// to six significant digits.
std::string tsv_table(const std::string& text) {
  std::string s = "<table class=\"tsv\">\n";
  bool header = true;
  // Lines are split at '\n' and a trailing '\r' is dropped, so CRLF files work. Blank lines are
  // skipped and do not use up the header, which is the first non-empty line.
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at = end + 1;
    if (line.empty()) continue;
    s += "<tr>";
    // The <= test lets a trailing tab yield a final empty cell: "a\tb\t" gives three cells, and
    // "a" alone gives one.
    for (std::size_t f = 0; f <= line.size();) {
      std::size_t tab = line.find('\t', f);
      if (tab == std::string::npos) tab = line.size();
      const std::string field = line.substr(f, tab - f);
      // Header cells stay verbatim; body cells that parse as numbers are cut to six significant
      // digits.
      s += header ? "<th>" + html_escape(field) + "</th>" : "<td>" + html_escape(significant(field, 6)) + "</td>";
      f = tab + 1;
    }
    s += "</tr>\n";
    header = false;
  }
  return s + "</table>\n";
}

// The aria-sort value the script sets on the sorted header shows an up or down arrow after its
// title.
const char* const STYLE = R"(
body { font-family: sans-serif; margin: 1.5em auto; max-width: 1100px; padding: 0 1em; color: #202020; }
h1 { font-size: 1.5em; margin-bottom: 0.2em; }
h2 { font-size: 1.15em; margin-top: 1.6em; border-bottom: 1px solid #d0d0d0; }
.sub { color: #606060; margin-top: 0; }
pre { background: #f4f4f4; padding: 0.6em; overflow-x: auto; white-space: pre-wrap; word-break: break-all; }
table { border-collapse: collapse; font-size: 0.88em; }
th, td { padding: 2px 8px; text-align: left; vertical-align: top; }
table.facts th { font-weight: normal; color: #505050; }
table.markers th { background: #e8eef6; cursor: pointer; user-select: none; white-space: nowrap; }
table.markers th[aria-sort="ascending"]::after { content: " \25B2"; }
table.markers th[aria-sort="descending"]::after { content: " \25BC"; }
table.markers td { border-top: 1px solid #e4e4e4; }
table.markers tr.skipped td, table.markers tr.mendel-error td { color: #808080; }
table.tsv td, table.tsv th { border: 1px solid #e0e0e0; }
.summary { font-weight: bold; }
.plot svg { max-width: 100%; height: auto; }
.controls { margin: 0.5em 0; }
.messages li { font-family: monospace; }
)";

// Sorting by a column (click its header; again for the other direction;
// empty cells last), filtering by text, choosing a chromosome's plot.
const char* const SCRIPT = R"(
(function () {
  'use strict';
  function sortable(table) {
    var heads = table.tHead.rows[0].cells;
    var body = table.tBodies[0];
    function key(cell, numeric) {
      var v = cell.getAttribute('data-v');
      if (v === null || v === '') return null;
      if (!numeric) return v.toLowerCase();
      var x = parseFloat(v);
      return isNaN(x) ? null : x;
    }
    function sortBy(i) {
      var th = heads[i];
      var ascending = th.getAttribute('aria-sort') !== 'ascending';
      for (var k = 0; k < heads.length; k++) heads[k].removeAttribute('aria-sort');
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var numeric = th.getAttribute('data-type') === 'num';
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = key(a.cells[i], numeric), y = key(b.cells[i], numeric);
        if (x === null || y === null) return x === y ? 0 : (x === null ? 1 : -1);
        var c = x < y ? -1 : (x > y ? 1 : 0);
        return ascending ? c : -c;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    }
    Array.prototype.forEach.call(heads, function (th, i) {
      th.addEventListener('click', function () { sortBy(i); });
    });
  }
  document.querySelectorAll('table.markers').forEach(sortable);

  var filter = document.getElementById('filter');
  var shown = document.getElementById('shown');
  var all = document.getElementById('all-markers');
  function applyFilter() {
    var words = filter.value.toLowerCase().split(/\s+/).filter(function (w) { return w.length > 0; });
    var n = 0;
    Array.prototype.forEach.call(all.tBodies[0].rows, function (r) {
      var text = r.textContent.toLowerCase();
      var ok = words.every(function (w) { return text.indexOf(w) >= 0; });
      r.style.display = ok ? '' : 'none';
      if (ok) n++;
    });
    shown.textContent = n + ' of ' + all.tBodies[0].rows.length + ' markers shown';
  }
  filter.addEventListener('input', applyFilter);
  applyFilter();

  var chr = document.getElementById('chromosome');
  function showPlot() {
    document.querySelectorAll('div.plot').forEach(function (d) {
      d.style.display = d.getAttribute('data-chr') === chr.value ? '' : 'none';
    });
  }
  chr.addEventListener('change', showPlot);
  showPlot();
})();
)";

}  // namespace

std::string report_html(const RunFacts& f, const std::vector<Row>& rows, const PlotOptions& plot,
                        const std::string& trait_table) {
  // The subject is built from what is given. Trait BMI in study S gives "trait BMI in S", a trait
  // alone gives "trait BMI", and a study alone gives just its name. With neither, the title falls
  // back to LOD scores and the heading gets no suffix.
  const std::string about = (f.trait.empty() ? std::string("") : "trait " + f.trait) +
                            (f.study.empty() ? std::string("") : (f.trait.empty() ? "" : " in ") + f.study);
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  s += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  s += "<title>mglink-scan: " + html_escape(about.empty() ? "LOD scores" : about) + "</title>\n";
  s += "<style>" + std::string(STYLE) + "</style>\n</head>\n<body>\n";
  s += "<h1>Linkage scan" + (about.empty() ? std::string() : ": " + html_escape(about)) + "</h1>\n";
  s += "<p class=\"sub\">" + html_escape(f.program) + ", " + html_escape(f.started) + " to " + html_escape(f.finished) +
       "</p>\n";
  s += "<pre class=\"command\">" + html_escape(f.command) + "</pre>\n";
  s += "<p class=\"summary\">" + html_escape(status_summary(rows)) + "</p>\n";

  // The plot, whole and per chromosome.
  std::vector<std::string> chromosomes;
  // Collects distinct chromosome names in order of first appearance, counting only rows with a LOD
  // score and a chromosome. A chromosome without any analysed marker gets neither an option nor a
  // plot of its own.
  for (const Row& r : rows)
    if (!r[COL_LOD].empty() && !r[COL_CHR].empty() &&
        std::find(chromosomes.begin(), chromosomes.end(), r[COL_CHR]) == chromosomes.end())
      chromosomes.push_back(r[COL_CHR]);
  s += "<h2 id=\"plot\">LOD plot</h2>\n<div class=\"controls\"><label for=\"chromosome\">Chromosome: </label>"
       "<select id=\"chromosome\"><option value=\"\">all</option>";
  for (const auto& c : chromosomes) s += "<option value=\"" + html_escape(c) + "\">" + html_escape(c) + "</option>";
  s += "</select> <span class=\"sub\">(point at a marker for its name and LOD score)</span></div>\n";
  // The whole plot carries an empty data-chr, matching the empty value of the "all" option. The
  // script therefore shows it at load and hides the per-chromosome plots.
  s += "<div class=\"plot\" data-chr=\"\">\n" + inline_svg(svg_plot(rows, plot)) + "</div>\n";
  // Per-chromosome plots are made only when there is more than one chromosome, since with one they
  // would repeat the whole plot. Each takes every row of its chromosome, analysed or not, so its
  // curve breaks at the same markers.
  if (chromosomes.size() > 1)
    for (const auto& c : chromosomes) {
      std::vector<Row> one;
      for (const Row& r : rows)
        if (r[COL_CHR] == c) one.push_back(r);
      PlotOptions po = plot;
      po.title = plot.title + ", chromosome " + c;
      s += "<div class=\"plot\" data-chr=\"" + html_escape(c) + "\">\n" + inline_svg(svg_plot(one, po)) + "</div>\n";
    }

  // The top markers.
  const std::vector<const Row*> top = top_markers(rows, 10);
  s += "<h2 id=\"top\">Top markers</h2>\n";
  // top_markers is asked for at most 10 rows; if it returns none, a sentence replaces the empty
  // table.
  if (top.empty())
    s += "<p>No marker was analysed.</p>\n";
  else
    s += marker_table("top-markers", top);

  // The trait model.
  s += "<h2 id=\"trait-model\">Trait model</h2>\n<p>" + html_escape(f.trait_model.how) + "</p>\n";
  s += definition_list(f.trait_model.values);
  for (const auto& n : f.trait_model.notes) s += "<p>Note: " + html_escape(n) + "</p>\n";
  // Empty trait_table text leaves out the trait.tsv section altogether.
  if (!trait_table.empty()) s += "<p>Trait-only model fits (trait.tsv):</p>\n" + tsv_table(trait_table);

  // Every marker.
  std::vector<const Row*> all;
  // Pointers into rows stay valid for the whole call, so the same marker_table code serves both
  // tables without copying rows.
  for (const Row& r : rows) all.push_back(&r);
  s += "<h2 id=\"table\">Every marker</h2>\n<div class=\"controls\"><label for=\"filter\">Filter: </label>"
       "<input id=\"filter\" type=\"search\" placeholder=\"marker, chromosome, status ...\" size=\"32\"> "
       "<span id=\"shown\" class=\"sub\"></span></div>\n";
  s += "<p class=\"sub\">Click a column's name to sort by it. Numbers are rounded here; scan.tsv holds them in "
       "full precision.</p>\n";
  // The id all-markers is the one the script's filter looks up; filtering acts only on this table,
  // never on the top markers.
  s += marker_table("all-markers", all);

  // The study and the run.
  s += "<h2 id=\"study\">Study</h2>\n";
  std::vector<std::pair<std::string, std::string>> input = f.input;
  // Row counts from marker_counts are appended to a copy of the run's input facts, leaving f
  // unchanged.
  for (auto& c : marker_counts(rows)) input.push_back(std::move(c));
  s += definition_list(input);
  s += "<h2 id=\"messages\">Messages</h2>\n";
  if (f.messages.empty()) {
    s += "<p>None.</p>\n";
  } else {
    s += "<ul class=\"messages\">\n";
    for (const auto& m : f.messages) s += "<li>" + html_escape(m) + "</li>\n";
    s += "</ul>\n";
  }
  s += "<h2 id=\"options\">Options in force</h2>\n<pre>";
  for (const auto& o : f.options) s += html_escape(o) + "\n";
  s += "</pre>\n";
  // A cd into the run's directory comes before the command, so repeating the two lines runs it
  // from where it ran.
  s += "<h2 id=\"reproduce\">To run it again</h2>\n<pre>" + html_escape(command_text("cd", {f.directory})) +
       "\n" + html_escape(f.command) + "</pre>\n";
  // The script comes last in the body because it looks up the select, the filter and the tables by
  // id as soon as it runs, without waiting for the page to load.
  s += "<script>" + std::string(SCRIPT) + "</script>\n</body>\n</html>\n";
  return s;
}

}  // namespace mglink::scan
