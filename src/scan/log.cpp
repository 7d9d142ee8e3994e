/*
 * Builds the text of a scan's log: a header, then the input counts, the options in force, the
 * trait model, the messages and a summary, each under a heading that log_text adds in that fixed
 * order. The helpers turn options, study counts and marker table rows into "key: value" lines.
 * merge_log_text appends the scan.log found beside each slice to a merged log.
 * study_and_trait_of_log reads the "study:" and "trait:" lines back from the header, which ends at
 * the first blank line. MessageTee passes every character on to another stream buffer and keeps
 * finished lines, minus progress lines, for the messages section.
 */
#include "scan/log.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "scan/messages.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

namespace {

// Prints up to six significant digits, so 0.5 gives "0.5" and 1234567 gives "1.23457e+06".
std::string g6(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

// A word made only of the listed characters stays bare. Any other word, including an empty one, is
// put in single quotes, and each quote inside becomes '\'' (close, escaped quote, reopen), so it's
// becomes 'it'\''s'.
std::string shell_word(const std::string& s) {
  if (!s.empty() && s.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./,:=+-@%") ==
                        std::string::npos)
    return s;
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The separator goes before every element after the first, so {"a","b"} with "," gives "a,b".
std::string joined(const std::vector<std::string>& v, const std::string& sep) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

// Numbers first, in numeric order, then other labels in text order.
bool label_before(const std::string& a, const std::string& b) {
  double x = 0, y = 0;
  const bool na = parse_number(a, x), nb = parse_number(b, y);
  // When exactly one of the two labels parses as a number, that one sorts first: na is true only
  // when a is the number.
  if (na != nb) return na;
  // Equal numbers written differently, such as "1" and "1.0", fall back to text order, which keeps
  // the ordering strict.
  if (na && x != y) return x < y;
  return a < b;
}

// Orders the keys with label_before instead of the map's text order, so "2" comes before "10", and
// joins them as "key: count" with ", ".
std::string counts_text(const std::map<std::string, long>& by, const std::string& unit_one,
                        const std::string& unit_many) {
  std::vector<std::string> keys;
  for (const auto& [k, n] : by) keys.push_back(k);
  std::stable_sort(keys.begin(), keys.end(), label_before);
  std::string s;
  for (const auto& k : keys) {
    double n = 0;
    // When a unit is given, numeric keys get it, singular only for exactly "1". For example,
    // {"1":3,"2":5} with "allele"/"alleles" gives "1 allele: 3, 2 alleles: 5", while a key like
    // "not counted" stays bare.
    const std::string label =
        unit_one.empty() || !parse_number(k, n) ? k : k + " " + (k == "1" ? unit_one : unit_many);
    s += (s.empty() ? "" : ", ") + label + ": " + std::to_string(by.at(k));
  }
  return s;
}

// Each title comes after a blank line; study_and_trait_of_log relies on this to find where the
// header ends.
void section(std::string& s, const std::string& title) { s += "\n" + title + "\n"; }

}  // namespace

// Lists parameter values only when the trait was fitted, reading X at indices 1 to 4 and 6 under
// the labels shown. The trait count, mean and variance at the end are added in both cases.
TraitModelFacts trait_model_facts(const TraitModel& trait, bool prep_starts) {
  TraitModelFacts f;
  if (trait.fitted) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", trait.lnL);
    f.how = std::string("fitted on the trait alone (no marker information): ln L ") + buf;
    f.values = {{"p (frequency of major allele 1)", g6(trait.X[1])},
                {"mu1 (mean of genotype 1/1)", g6(trait.X[2])},
                {"mu2 (mean of genotype 1/2)", g6(trait.X[3])},
                {"mu3 (mean of genotype 2/2)", g6(trait.X[4])},
                {"var (variance within a genotype)", g6(trait.X[6])}};
  } else {
    f.how = prep_starts ? "not fitted (--starts prep): every marker starts from mglink-prep's start values"
                        : "not fitted: every marker starts from mglink-prep's start values";
  }
  f.values.push_back({"trait values counted", std::to_string(trait.start.trait_count)});
  f.values.push_back({"trait mean", g6(trait.start.trait_mean)});
  f.values.push_back({"trait variance", g6(trait.start.trait_variance)});
  if (!trait.note.empty()) f.notes.push_back(trait.note);
  return f;
}

// The program name is left unquoted; each argument is quoted by shell_word and preceded by one
// space, so the line can be pasted back into a shell.
std::string command_text(const std::string& program, const std::vector<std::string>& args) {
  std::string s = program;
  for (const auto& a : args) {
    s += ' ';
    s += shell_word(a);
  }
  return s;
}

// localtime_r is the POSIX thread-safe form. The result is date and time followed by the numeric
// UTC offset, such as +0100.
std::string local_time_text(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z", &tm);
  return buf;
}

// Several entries are always listed, even when the user gave no such option: missing codes, trait
// model, frequencies, mendel, starts, search, theta starts and threads. This way the log shows the
// setting actually used.
std::vector<std::string> options_in_force(const Options& opt) {
  std::vector<std::string> o;
  if (!opt.plink.empty()) {
    o.push_back("--plink " + opt.plink);
    if (!opt.pheno.empty()) o.push_back("--pheno " + opt.pheno);
  } else {
    o.push_back("--ped " + opt.ped);
    o.push_back("--dat " + opt.dat);
    if (!opt.map.empty()) o.push_back("--map " + opt.map);
  }
  if (!opt.marker_phenotypes.empty()) o.push_back("--marker-phenotypes " + opt.marker_phenotypes);
  if (!opt.read.trait.empty()) o.push_back("--trait " + opt.read.trait);
  // PLINK input adds -9 to the fixed missing codes.
  o.push_back(std::string("missing trait codes: x X NA -") + (opt.plink.empty() ? "" : " -9") +
              (opt.read.missing.empty() ? "" : " and --missing " + opt.read.missing));
  if (!opt.trait.covariates.empty()) o.push_back("--covariates " + joined(opt.trait.covariates, ","));
  if (!opt.trait.transform.identity() || opt.trait.estimate_lambda) o.push_back("--transform " + transform_text(opt.trait));
  // Any choice other than joint or held is shown as the model file's name.
  o.push_back(std::string("--trait-model ") + (opt.trait.choice == ModelChoice::joint  ? "joint"
                                               : opt.trait.choice == ModelChoice::held ? "held"
                                                                                       : opt.trait.model_file));
  if (opt.read.header) o.push_back("--ped-header");
  if (opt.read.comment) o.push_back(std::string("--comment ") + opt.read.comment);
  if (opt.add_missing_parents) o.push_back("--add-missing-parents");
  o.push_back(opt.skip_loops ? "--skip-loops" : "families with loops analysed over the pedigree graph");
  // A cost of zero or less means the default, and the default is what gets printed.
  o.push_back("--max-family-cost " +
              g6(opt.max_family_cost > 0 ? opt.max_family_cost : ScanSettings::DEFAULT_MAX_FAMILY_COST));
  if (!opt.selection.names.empty()) o.push_back("--markers " + joined(opt.selection.names, ","));
  if (!opt.selection.first.empty() || !opt.selection.last.empty())
    o.push_back("--range " + opt.selection.first + ":" + opt.selection.last);
  if (!opt.selection.chromosomes.empty()) o.push_back("--chr " + joined(opt.selection.chromosomes, ","));
  if (opt.freq == FreqSource::given)
    o.push_back("--freq-file " + opt.freq_file);
  else
    o.push_back(std::string("--freq ") + (opt.freq == FreqSource::all ? "all" : "founders"));
  o.push_back(std::string("--mendel ") + (opt.untype_mendel ? "untype" : "report"));
  o.push_back(opt.lump ? "--lump" : "every allele kept (no --lump)");
  o.push_back(std::string("--starts ") + (opt.prep_starts ? "prep" : "fitted"));
  o.push_back(std::string("--search ") + (opt.single_search ? "single" : "converge"));
  std::vector<std::string> thetas;
  for (double t : opt.theta_starts) thetas.push_back(number_text(t));
  o.push_back("--theta-starts " + joined(thetas, ","));
  if (!opt.lod_thetas.empty()) {
    std::vector<std::string> grid;
    for (double t : opt.lod_thetas) grid.push_back(number_text(t));
    o.push_back("--lod-curve --lod-thetas " + joined(grid, ","));
  }
  o.push_back("--threads " + std::to_string(opt.threads));
  if (opt.chunk_n > 1) o.push_back("--chunk " + std::to_string(opt.chunk_k) + "/" + std::to_string(opt.chunk_n));
  if (opt.resume) o.push_back("--resume");
  if (opt.force) o.push_back("--force");
  if (!opt.keep_runs.empty()) o.push_back("--keep-runs " + opt.keep_runs);
  if (opt.quiet) o.push_back("--quiet");
  return o;
}

// families and individuals are printed as the caller passes them, not recounted. Founders, values
// and left-out counts come from analysed, which indexes study.people.
std::vector<std::pair<std::string, std::string>> study_counts(const Study& study,
                                                              const std::vector<std::size_t>& analysed,
                                                              std::size_t families, std::size_t individuals) {
  std::set<std::string> all_families;
  for (const Individual& p : study.people) all_families.insert(p.family);
  long founders = 0, values = 0, without = 0;
  // Marks who was analysed so the second loop can count everyone else.
  std::vector<bool> in(study.people.size(), false);
  for (std::size_t i : analysed) {
    if (i >= study.people.size()) continue;  // a parent added by --add-missing-parents
    in[i] = true;
    const Individual& p = study.people[i];
    founders += p.founder();
    (p.trait_missing ? without : values) += 1;
  }
  long dropped = 0, left_out = 0;
  for (std::size_t i = 0; i < study.people.size(); ++i)
    if (!in[i]) {
      ++left_out;
      // dropped counts left-out people who had a trait value. For example, 10 read and 8 analysed,
      // with one of the other 2 having a value, gives left_out 2 and dropped 1.
      dropped += !study.people[i].trait_missing;
    }
  std::vector<std::pair<std::string, std::string>> c;
  c.push_back({"read", std::to_string(study.people.size()) + " individuals in " +
                           std::to_string(all_families.size()) + " families, " +
                           std::to_string(study.markers.size()) + " markers"});
  c.push_back({"families analysed", std::to_string(families)});
  c.push_back({"individuals analysed", std::to_string(individuals) + " (" + std::to_string(founders) + " founders)"});
  if (left_out > 0) c.push_back({"individuals left out", std::to_string(left_out) + " (their families)"});
  c.push_back({"trait " + study.trait_name, std::to_string(values) + " values used, " + std::to_string(without) +
                                                " individuals without a value, " + std::to_string(dropped) +
                                                " values dropped with their families"});
  return c;
}

// Tallies the table rows by allele count, chromosome and status. An empty allele cell counts as
// "not counted" and an empty chromosome cell as "no map".
std::vector<std::pair<std::string, std::string>> marker_counts(const std::vector<Row>& rows) {
  std::map<std::string, long> alleles, chr, status;
  for (const Row& r : rows) {
    ++alleles[r[COL_ALLELES].empty() ? "not counted" : r[COL_ALLELES]];
    ++chr[r[COL_CHR].empty() ? "no map" : r[COL_CHR]];
    ++status[r[COL_STATUS]];
  }
  return {{"markers in the table", std::to_string(rows.size())},
          {"by allele count", counts_text(alleles, "allele", "alleles")},
          {"by chromosome", counts_text(chr, "", "")},
          {"by status", counts_text(status, "", "")}};
}

// The study and trait lines appear only when non-empty, and the elapsed seconds show one decimal.
std::string log_text(const RunFacts& f, const std::vector<Row>& rows) {
  std::string s = f.program + "\n";
  s += "command: " + f.command + "\n";
  s += "in: " + f.directory + "\n";
  if (!f.study.empty()) s += "study: " + f.study + "\n";
  if (!f.trait.empty()) s += "trait: " + f.trait + "\n";
  s += "started: " + f.started + "\n";
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", f.seconds);
  s += "finished: " + f.finished + " (" + secs + " s)\n";

  section(s, "input");
  for (const auto& [k, v] : f.input) s += "  " + k + ": " + v + "\n";
  for (const auto& [k, v] : marker_counts(rows)) s += "  " + k + ": " + v + "\n";

  section(s, "options in force");
  for (const auto& o : f.options) s += "  " + o + "\n";

  section(s, "trait model");
  s += "  " + f.trait_model.how + "\n";
  for (const auto& [k, v] : f.trait_model.values) s += "  " + k + ": " + v + "\n";
  for (const auto& l : f.trait_model.fits) s += "  " + l + "\n";
  for (const auto& n : f.trait_model.notes) s += "  note: " + n + "\n";

  section(s, "messages");
  if (f.messages.empty()) s += "  (none)\n";
  for (const auto& m : f.messages) s += "  " + m + "\n";

  section(s, "summary");
  s += "  " + status_summary(rows) + "\n";
  const std::string top = top_lod_text(rows);
  // The top LOD line is written only when top_lod_text returns something.
  if (!top.empty()) s += "  top LOD scores: " + top + "\n";
  for (const auto& o : f.outputs) s += "  wrote " + o + "\n";
  return s;
}

// Looks for each slice's log as scan.log in that slice's directory, and numbers the slices from 1.
// A log that cannot be read adds a placeholder line rather than stopping the merge.
std::string merge_log_text(const RunFacts& f, const std::vector<Row>& rows, const std::vector<std::string>& slices) {
  std::string s = log_text(f, rows);
  for (std::size_t k = 0; k < slices.size(); ++k) {
    const fs::path log = fs::path(slices[k]).parent_path() / "scan.log";
    s += "\n---- slice " + std::to_string(k + 1) + " of " + std::to_string(slices.size()) + ": " + slices[k] + "\n";
    std::string text;
    if (read_whole_file(log.string(), text))
      s += text;
    else
      s += "(no log next to it: " + log.string() + ")\n";
  }
  return s;
}

// Returns empty strings when the file cannot be read or a line is absent. When a line repeats, the
// later one wins.
std::pair<std::string, std::string> study_and_trait_of_log(const std::string& log_file) {
  std::string text;
  std::pair<std::string, std::string> st;
  if (!read_whole_file(log_file, text)) return st;
  // The first run's header, before its first section.
  const std::string head = text.substr(0, text.find("\n\n"));
  for (std::size_t at = 0; at < head.size();) {
    std::size_t end = head.find('\n', at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    // substr(7) drops the seven characters of "study: " (and of "trait: " below).
    if (line.rfind("study: ", 0) == 0) st.first = line.substr(7);
    if (line.rfind("trait: ", 0) == 0) st.second = line.substr(7);
    // At the last line, end equals head.size(), so at moves past the end and the loop stops.
    at = end + 1;
  }
  return st;
}

// Every character is forwarded to to_, whatever happens to the copy in line_. EOF is answered with
// not_eof, which reports success without writing anything.
MessageTee::int_type MessageTee::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  const char ch = traits_type::to_char_type(c);
  // A carriage return throws away the partial line, so a progress line redrawn in place never
  // reaches lines_.
  if (ch == '\r') {
    line_.clear();  // a progress line written over in place
  } else if (ch == '\n') {
    // Progress: "mglink-scan: 3/25 markers, 0:01 elapsed ...".
    const std::string prefix = "mglink-scan: ";
    std::string text = line_;
    // Everything from the first escape sequence on is cut before the test and before storing, so a
    // trailing colour or clear code does not hide a progress line.
    const auto esc = text.find("\x1b[");
    if (esc != std::string::npos) text.erase(esc);
    // A progress line has a digit right after the prefix and contains " markers, ". Such lines,
    // and empty lines, are not kept.
    const bool progress = text.compare(0, prefix.size(), prefix) == 0 && text.size() > prefix.size() &&
                          std::isdigit(static_cast<unsigned char>(text[prefix.size()])) &&
                          text.find(" markers, ") != std::string::npos;
    if (!progress && !text.empty()) lines_.push_back(text);
    line_.clear();
  } else {
    line_ += ch;
  }
  return to_->sputc(ch);
}

}  // namespace mglink::scan
