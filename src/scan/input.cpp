/*
 * Reads a study from LINKAGE files (a data file of items and a pedigree file) or from PLINK .ped
 * and .map files with an optional phenotype file, and reads map and allele-frequency files. The
 * readers do not stop at a fault: each one adds an InputProblem naming file, line, family and
 * individual, and then skips the bad line or clears the bad field, so one pass reports many
 * problems. LineReader numbers lines for those messages and split_fields cuts them into fields.
 * store_genotypes appends each kept person's genotypes to every marker in step with study.people.
 * The map is matched to the markers by name once the pedigree lines are read.
 */
#include "scan/input.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <tuple>
#include <unordered_map>

namespace mglink::scan {

// Fields are runs of characters other than space, tab and carriage return, so repeated separators
// give no empty field and the CR of a Windows line ending is dropped; e.g. "1  2\t3\r" gives 1, 2,
// 3. Every field is non-empty, which callers rely on when they read f[0][0].
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> f;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') ++j;
    if (j > i) f.push_back(line.substr(i, j - i));
    i = j;
  }
  return f;
}

namespace {

std::string upper(std::string s) {
  // The cast to unsigned char keeps toupper defined for bytes above 127 held in a signed char.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The lines of a text file, one at a time, with their numbers; a UTF-8 byte
// order mark at the start is dropped.
class LineReader {
 public:
  LineReader(const std::string& file, std::vector<InputProblem>& problems)
      : file_(file), in_(file, std::ios::binary) {
    if (!in_) problems.push_back(InputProblem{file, 0, "", "", "cannot open the file"});
  }
  bool next(std::string& line) {
    if (!std::getline(in_, line)) return false;
    ++number_;
    // Only the first line can carry the byte order mark; left in place, its three bytes would
    // stick to the first field.
    if (number_ == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    return true;
  }
  long number() const { return number_; }
  // Only bad() counts: the fail and eof states that end every read at the end of a file are not
  // failures.
  bool failed() const { return in_.bad(); }

 private:
  std::string file_;
  std::ifstream in_;
  long number_ = 0;
};

void read_failure(const std::string& file, const LineReader& r, std::vector<InputProblem>& problems) {
  if (r.failed()) problems.push_back(InputProblem{file, 0, "", "", "cannot read the file"});
}

// An item of a LINKAGE data file.
struct DatItem {
  char type = 'S';  // T A C Z M P S
  // Columns skipped by an S item; for every other type it stays 1.
  int columns = 1;  // S<n>: n
  std::string name;
  // Line of the item in the data file, named in messages about pedigree lines that fall short of
  // it.
  long line = 0;
};

// Items are kept in file order, which is the order of the pedigree columns after the five leading
// ones; a bad item line is reported and left out, and reading stops at an E or END line.
std::vector<DatItem> read_dat(const std::string& file, std::vector<InputProblem>& problems) {
  std::vector<DatItem> items;
  LineReader r(file, problems);
  std::string line;
  std::set<std::string> names;
  while (r.next(line)) {
    const auto f = split_fields(line);
    if (f.empty()) continue;
    // Types are compared upper-cased, so t, m or end are taken too.
    const std::string type = upper(f[0]);
    auto problem = [&](const std::string& text) {
      problems.push_back(InputProblem{file, r.number(), "", "", text});
    };
    if (type == "E" || type == "END") break;
    DatItem it;
    it.line = r.number();
    it.name = f.size() > 1 ? f[1] : "";
    if (f.size() > 2) {
      problem("an item line holds a type and one name, not " + std::to_string(f.size()) + " fields");
      continue;
    }
    if (type == "T" || type == "A" || type == "C" || type == "Z" || type == "M" || type == "P") {
      it.type = type[0];
      if (it.name.empty()) {
        problem("the item " + f[0] + " has no name");
        continue;
      }
    } else if (type[0] == 'S' && type.size() >= 1 &&
               std::all_of(type.begin() + 1, type.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      it.type = 'S';
      // S alone skips one column and S<n> with up to three digits skips n, so S0 (0 columns) and
      // S1000 (five characters) are both refused by the check below.
      it.columns = type.size() == 1 ? 1 : std::atoi(type.c_str() + 1);
      if (it.columns < 1 || type.size() > 4) {
        problem("the item " + quoted(f[0]) + " must skip 1 to 999 columns");
        continue;
      }
    } else {
      problem("unknown item type " + quoted(f[0]) +
              " (T trait, M marker, P phenotype-coded marker, A affection, C covariate, Z zygosity, S or "
              "S<n> skipped columns, E end)");
      continue;
    }
    // Names must be unique among the items that are read (T, A, C, Z, M, P) because the trait,
    // covariates and markers are looked up by name; S items, which are only skipped, may share a
    // name or have none.
    if (it.type != 'S' && !names.insert(it.name).second) {
      problem("the name " + quoted(it.name) + " is given to two items");
      continue;
    }
    items.push_back(it);
  }
  read_failure(file, r, problems);
  return items;
}

// 0 means unknown; -1 marks anything else, which the callers report.
int parse_sex(const std::string& s) {
  if (s == "1" || s == "m" || s == "M") return 1;
  if (s == "2" || s == "f" || s == "F") return 2;
  if (s == "0") return 0;
  return -1;
}

// The text of the missing-value codes for messages: the fixed codes, then `code` when it is not
// empty.
std::string missing_codes(const std::string& code) {
  return "x, X, NA, -" + (code.empty() ? std::string() : ", " + code);
}

// Fills the trait of person p from `text`; false (and a problem, the trait
// left missing) when it is neither a number nor a missing-value code.
bool set_trait(Individual& p, const std::string& text, const std::string& trait_name,
               const std::string& code, const std::string& file, std::vector<InputProblem>& problems) {
  double v = 0;
  // The missing-value test comes first, so a text that missing_trait accepts is taken as missing
  // even when it would parse as a number.
  if (missing_trait(text, code)) {
    p.trait_missing = true;
  } else if (parse_number(text, v)) {
    p.trait_missing = false;
    p.trait = v;
  } else {
    problems.push_back(InputProblem{file, p.line, p.family, p.id,
                                    "the value " + quoted(text) + " of trait " + trait_name +
                                        " is not a number nor a missing-value code (" +
                                        missing_codes(code) + ")"});
    // p.trait and p.trait_missing are left as they were.
    return false;
  }
  return true;
}

// Covariate k of person p from `text` (NaN for a missing-value code); a
// problem when it is neither.
void set_covariate(Individual& p, std::size_t k, const std::string& text, const std::string& name,
                   const std::string& code, const std::string& file, std::vector<InputProblem>& problems) {
  // p.covariates must already hold an entry k: set_sex_covariates sizes it to the covariate names,
  // so it has to run first for each person.
  double v = 0;
  if (missing_trait(text, code)) {
    p.covariates[k] = std::nan("");
  } else if (parse_number(text, v)) {
    p.covariates[k] = v;
  } else {
    // A bad value becomes missing too, so each slot ends up either NaN or a number.
    p.covariates[k] = std::nan("");
    problems.push_back(InputProblem{file, p.line, p.family, p.id,
                                    "the value " + quoted(text) + " of covariate " + name +
                                        " is not a number nor a missing-value code (" + missing_codes(code) + ")"});
  }
}

// Covariate "sex": 1 for a female, 0 for a male, missing when unknown.
void set_sex_covariates(Individual& p, const std::vector<std::string>& names) {
  // Every covariate starts missing and the others are filled later from their own columns, so one
  // absent for a person stays NaN. Example: names {age, sex} for a male give {NaN, 0} here.
  p.covariates.assign(names.size(), std::nan(""));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == "sex" && p.sex != 0) p.covariates[k] = p.sex == 2 ? 1.0 : 0.0;
}

// A genotype (a, b) as written, for marker m; empty labels mean untyped.
// Returns false (and a problem) when only one allele is typed.
bool genotype(const std::string& a, const std::string& b, std::string& x, std::string& y,
              const std::string& marker, const InputProblem& where,
              std::vector<InputProblem>& problems) {
  const bool ma = missing_allele(a), mb = missing_allele(b);
  x.clear();
  y.clear();
  // Half-typed: x and y stay empty, so the genotype is stored as untyped while the problem is
  // reported.
  if (ma != mb) {
    InputProblem p = where;
    p.text = "marker " + marker + ": only one allele is typed (" + a + " " + b +
             "); give both alleles, or 0 0 for untyped";
    problems.push_back(p);
    return false;
  }
  x = ma ? "" : a;
  y = mb ? "" : b;
  return true;
}

// The five leading columns of a pedigree line; false when the line is too short.
bool leading_columns(const std::vector<std::string>& f, Individual& p) {
  // Sex (f[4]) is only counted here; each caller parses it with its own messages.
  if (f.size() < 5) return false;
  p.family = f[0];
  p.id = f[1];
  p.father = f[2];
  p.mother = f[3];
  return true;
}

void store_genotypes(Study& study, const std::vector<std::pair<std::string, std::string>>& g,
                     const Individual& p, const std::string& file,
                     std::vector<InputProblem>& problems) {
  for (std::size_t k = 0; k < g.size(); ++k) {
    MarkerData& m = study.markers[k];
    std::uint16_t x = 0, y = 0;
    // A phenotype-coded marker stores the 1-based index of its label in m.phenotypes, a new label
    // appended on first sight; 0 means untyped or a label past the 65000 limit, which keeps the
    // index inside uint16_t. Its a1 and a2 stay 0.
    if (m.phenotype_coded) {
      std::uint16_t ph = 0;
      if (!g[k].first.empty()) {
        const auto it = std::find(m.phenotypes.begin(), m.phenotypes.end(), g[k].first);
        if (it != m.phenotypes.end()) {
          ph = static_cast<std::uint16_t>(it - m.phenotypes.begin() + 1);
        } else if (m.phenotypes.size() < 65000) {
          m.phenotypes.push_back(g[k].first);
          ph = static_cast<std::uint16_t>(m.phenotypes.size());
        } else {
          problems.push_back(InputProblem{file, p.line, p.family, p.id,
                                          "marker " + m.name + " has more than 65000 phenotype labels"});
        }
      }
      m.phenotype.push_back(ph);
      m.a1.push_back(0);
      m.a2.push_back(0);
      continue;
    }
    if (!g[k].first.empty()) {
      x = intern_allele(m, g[k].first);
      y = intern_allele(m, g[k].second);
      // An allele number of 0 from intern_allele is reported as the marker having more than 65000
      // labels.
      if (x == 0 || y == 0)
        problems.push_back(InputProblem{file, p.line, p.family, p.id,
                                        "marker " + m.name + " has more than 65000 allele labels"});
    }
    m.a1.push_back(x);
    m.a2.push_back(y);
  }
}

// A line the reader skips: blank, a comment (opt.comment), or the header.
bool skipped_line(const std::vector<std::string>& f, const ReadOptions& opt, bool& header_pending) {
  // Blank and comment lines are tested before the header, so the header is the first line that is
  // neither, even below comments; f[0][0] is safe because split_fields yields no empty field.
  if (f.empty()) return true;
  if (opt.comment != 0 && f[0][0] == opt.comment) return true;
  if (header_pending) {
    header_pending = false;
    return true;
  }
  return false;
}

// Hints for a line that fails as a pedigree line but looks like a header or
// a comment.
std::string hint(const std::vector<std::string>& f, bool first_line) {
  // A first field starting with # or // suggests a comment line; a first line of five or more
  // columns whose sex does not parse suggests a header.
  if (!f.empty() && (f[0][0] == '#' || f[0].rfind("//", 0) == 0))
    return " (a comment line? --comment " + f[0].substr(0, 1) + " skips such lines)";
  if (first_line && f.size() >= 5 && parse_sex(f[4]) < 0)
    return " (a header line? --ped-header skips the first line)";
  return "";
}

}  // namespace

namespace {

// How a pedigree line is off its data file: where it ends, or how many
// columns it holds beyond the items.  When every line is off the same way,
// the data file and the pedigree file disagree on the items, not the lines
// on their fields.
struct LineOff {
  std::size_t width = 0;  // columns of the line
  std::size_t item = 0;   // the item the line ends before or within (short lines)
  bool within = false;    // it ends within a marker, after its first allele
  std::size_t described = 0;  // columns the items take, as the line writes them (long lines)
  // The ordering makes LineOff a map key, so read_linkage can count lines by the way they are off.
  bool operator<(const LineOff& o) const {
    return std::tie(width, item, within, described) < std::tie(o.width, o.item, o.within, o.described);
  }
};

std::string columns_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " column" : " columns"); }

// What is likely wrong when every line of a pedigree file is off its data
// file in the same way.
std::string line_off_hint(const LineOff& off, const std::vector<DatItem>& items, const std::string& dat_file) {
  const std::string every = "every line has " + std::to_string(off.width) + " columns";
  // described > 0 marks a long line (read_linkage stores there the columns taken, at least 5);
  // otherwise the line is short. Example: width 14 with described 12 gives "2 columns more".
  if (off.described > 0)
    return every + ", " + columns_text(off.width - off.described) + " more than the items of the data file " +
           dat_file + " take (" + std::to_string(off.described) +
           " with the five leading columns): the pedigree file likely holds columns the data file does not "
           "declare (a missing item line, or a column such as a second trait)";
  // For a short line off.item is a valid index: the loop that records it stops before
  // items.size().
  const DatItem& it = items[off.item];
  const std::string where = " (line " + std::to_string(it.line) + " of " + dat_file + ")";
  if (off.within)
    return every + " and ends after the first allele of marker " + it.name + where +
           ": the pedigree file likely lacks a column the data file declares (a marker's second allele, or an "
           "item before it), or the data file declares an item too many before it";
  // The items from the one the lines end before to the last; up to three are named and the rest
  // shown as "...".
  std::vector<std::string> rest;
  for (std::size_t k = off.item; k < items.size(); ++k) rest.push_back(items[k].name);
  std::string names;
  for (std::size_t k = 0; k < rest.size() && k < 3; ++k) names += (k ? ", " : "") + rest[k];
  if (rest.size() > 3) names += ", ...";
  return every + " and ends before item " + it.name + where + ": the data file likely declares " +
         std::to_string(rest.size()) + (rest.size() == 1 ? " item" : " items") + " (" + names +
         ") that the pedigree file does not hold";
}

}  // namespace

// The data file is read first; the pedigree file is read only when no problem is recorded by then,
// counting any the caller had already put in `problems`.
Study read_linkage(const std::string& ped_file, const std::string& dat_file,
                   const std::string& map_file, const ReadOptions& opt,
                   std::vector<InputProblem>& problems) {
  Study study;
  study.trait_name = opt.trait;
  const std::vector<DatItem> items = read_dat(dat_file, problems);
  int trait_item = -1, markers = 0;
  std::string traits;
  // Markers (M and P items) enter study.markers in item order, the order in which their genotypes
  // appear on a pedigree line.
  for (std::size_t k = 0; k < items.size(); ++k) {
    if (items[k].type == 'T') {
      traits += (traits.empty() ? "" : ", ") + items[k].name;
      if (items[k].name == opt.trait) trait_item = static_cast<int>(k);
    }
    if (items[k].type == 'M' || items[k].type == 'P') {
      ++markers;
      MarkerData m;
      m.name = items[k].name;
      m.phenotype_coded = items[k].type == 'P';
      m.item_line = items[k].line;
      study.markers.push_back(m);
    }
  }
  if (trait_item < 0)
    problems.push_back(InputProblem{dat_file, 0, "", "",
                                    "the data file has no trait (T item) named " + opt.trait +
                                        (traits.empty() ? std::string(" (it has none)")
                                                        : " (its traits: " + traits + ")")});
  // Only when items were read; an empty item list already fails the trait check above.
  if (markers == 0 && !items.empty())
    problems.push_back(InputProblem{dat_file, 0, "", "", "the data file names no marker (M or P item)"});
  // The covariates asked for: C items (by their item index), or sex.
  study.covariate_names = opt.covariates;
  // Item index to covariate index, -1 for items that are not asked-for covariates; sex needs no
  // item because set_sex_covariates fills it from the sex column.
  std::vector<int> covariate_of(items.size(), -1);
  {
    std::string c_items;
    for (const DatItem& it : items)
      if (it.type == 'C') c_items += (c_items.empty() ? "" : ", ") + it.name;
    for (std::size_t j = 0; j < opt.covariates.size(); ++j) {
      if (opt.covariates[j] == "sex") continue;
      bool found = false;
      for (std::size_t k = 0; k < items.size(); ++k)
        if (items[k].type == 'C' && items[k].name == opt.covariates[j]) {
          covariate_of[k] = static_cast<int>(j);
          found = true;
        }
      if (!found)
        problems.push_back(InputProblem{dat_file, 0, "", "",
                                        "--covariates: the data file has no covariate (C item) named " +
                                            opt.covariates[j] +
                                            (c_items.empty() ? std::string(" (it has none; sex is always there)")
                                                             : " (its covariates: " + c_items + "; sex is always there)")});
    }
  }
  if (!problems.empty()) return study;

  LineReader r(ped_file, problems);
  std::string line;
  bool header_pending = opt.header;
  bool first = true;
  // g is reused from line to line: every marker's entry is overwritten on each complete line
  // before store_genotypes, and incomplete lines are never stored.
  std::vector<std::pair<std::string, std::string>> g(study.markers.size());
  // Lines whose columns do not match the data file, by their number of
  // columns: when every line is off the same way, the data file and the
  // pedigree file disagree on the items, not the lines on their fields.
  long lines = 0;
  std::map<LineOff, long> off_lines;
  while (r.next(line)) {
    const auto f = split_fields(line);
    if (skipped_line(f, opt, header_pending)) continue;
    const bool first_line = first;
    first = false;
    // lines counts every line read as a pedigree line, including ones that fail for other reasons,
    // so line_off_hint is used only when all of them are off the same way.
    ++lines;
    Individual p;
    p.line = r.number();
    InputProblem where{ped_file, p.line, f[0], f.size() > 1 ? f[1] : "", ""};
    auto problem = [&](const std::string& text) {
      InputProblem q = where;
      q.text = text;
      problems.push_back(q);
    };
    if (!leading_columns(f, p)) {
      problem("the line has " + std::to_string(f.size()) +
              " columns; a pedigree line starts with family, individual, father, mother and sex" +
              hint(f, first_line));
      continue;
    }
    p.sex = parse_sex(f[4]);
    if (p.sex < 0) {
      problem("sex " + quoted(f[4]) + " is not 1 or m (male), 2 or f (female), or 0 (unknown)" +
              hint(f, first_line));
      if (first_line) continue;  // a header line: its other columns say nothing more
      // Later lines keep the person with unknown sex so that his or her genotypes and links are
      // still checked.
      p.sex = 0;
    }
    set_sex_covariates(p, study.covariate_names);
    std::size_t col = 5;
    std::size_t marker = 0;
    bool short_line = false;
    // col walks the pedigree columns after the five leading ones, item by item.
    for (std::size_t k = 0; k < items.size() && !short_line; ++k) {
      const DatItem& it = items[k];
      // A marker needs at least one column (an a/b field or a phenotype label); other items take
      // `columns`, which is 1 for every type but S<n>. Example: items T, S3, M use column 5, then
      // 6 to 8, then 9 (a/b) or 9 and 10.
      const std::size_t need = it.type == 'M' || it.type == 'P' ? 1 : static_cast<std::size_t>(it.columns);
      if (col + need > f.size()) {
        short_line = true;
        ++off_lines[LineOff{f.size(), k, false, 0}];
        problem("the line ends after " + std::to_string(f.size()) + " columns, before " +
                (it.type == 'M' || it.type == 'P' ? "marker " : it.type == 'S' ? "skipped item " : "item ") + it.name +
                " (line " + std::to_string(it.line) + " of " + dat_file + ")");
        break;
      }
      // A P item takes one column: the phenotype label, stored with an empty second field.
      if (it.type == 'P') {
        // One column: the phenotype label, or a missing-allele code.
        g[marker] = {missing_allele(f[col]) ? std::string() : f[col], std::string()};
        ++col;
        ++marker;
      } else if (it.type == 'M') {
        std::string a, b;
        const std::string& first_field = f[col];
        const auto slash = first_field.find('/');
        // One field a/b holds both alleles; a field with no slash takes the next field as the
        // second allele, so each marker on a line may use either form.
        if (slash != std::string::npos) {
          a = first_field.substr(0, slash);
          b = first_field.substr(slash + 1);
          col += 1;
          // Refused: "/2", "1/" and "1/2/3"; the marker is then untyped on this line.
          if (a.empty() || b.empty() || b.find('/') != std::string::npos) {
            problem("marker " + it.name + ": the genotype " + quoted(first_field) +
                    " is not of the form a/b");
            g[marker] = {};
            ++marker;
            continue;
          }
        } else {
          // The second allele is missing from the line, which is recorded as ending within the
          // marker.
          if (col + 2 > f.size()) {
            short_line = true;
            ++off_lines[LineOff{f.size(), k, true, 0}];
            problem("the line ends after " + std::to_string(f.size()) +
                    " columns, within marker " + it.name + " (line " + std::to_string(it.line) +
                    " of " + dat_file + ")");
            break;
          }
          a = f[col];
          b = f[col + 1];
          col += 2;
        }
        // A half-typed genotype leaves both entries of g[marker] empty, so the person is stored
        // untyped at this marker.
        genotype(a, b, g[marker].first, g[marker].second, it.name, where, problems);
        ++marker;
      } else {
        // Only the chosen trait and the asked-for covariates are parsed; other T, C, A and Z
        // columns and all S columns are passed over unread.
        if (static_cast<int>(k) == trait_item)
          set_trait(p, f[col], opt.trait, opt.missing, ped_file, problems);
        if (covariate_of[k] >= 0)
          set_covariate(p, static_cast<std::size_t>(covariate_of[k]), f[col], it.name, opt.missing, ped_file,
                        problems);
        col += need;
      }
    }
    if (short_line) continue;
    if (col != f.size()) {
      // A line with columns left over is off the data file as well; it is keyed by the columns the
      // items took.
      if (col < f.size()) ++off_lines[LineOff{f.size(), 0, false, col}];
      problem("the line has " + std::to_string(f.size()) + " columns; the data file " + dat_file +
              " describes " + std::to_string(col) + " (with the five leading columns)");
      continue;
    }
    // A person with a bad field is kept (the field cleared), so that the
    // checks of the pedigree's links still see him or her.
    study.people.push_back(p);
    store_genotypes(study, g, p, ped_file, problems);
  }
  read_failure(ped_file, r, problems);
  // One kind of mismatch shared by every pedigree line, over more than one line, points to the two
  // files disagreeing rather than to faults in the lines.
  if (lines > 1 && off_lines.size() == 1 && off_lines.begin()->second == lines)
    problems.push_back(InputProblem{ped_file, 0, "", "", line_off_hint(off_lines.begin()->first, items, dat_file)});
  // Only when nothing else explains an empty study.
  if (study.people.empty() && problems.empty())
    problems.push_back(InputProblem{ped_file, 0, "", "", "the file holds no pedigree lines"});
  // The map is read even when pedigree lines raised problems, so its own problems are reported in
  // the same run.
  if (!map_file.empty()) read_map(map_file, study, problems);
  return study;
}

namespace {

struct MapLine {
  std::string chr, marker, cm, bp;
  long line = 0;
};

// The lines of a map file: 3 columns (CHR MARKER POSITION, possibly under a
// header) or 4 (PLINK: CHR MARKER CM BP).
std::vector<MapLine> map_lines(const std::string& file, int& columns,
                               std::vector<InputProblem>& problems) {
  // columns is set by the first data line (3 or 4), and every later line must have the same count.
  std::vector<MapLine> out;
  LineReader r(file, problems);
  std::string line;
  columns = 0;
  bool first = true;
  std::unordered_map<std::string, long> seen;
  while (r.next(line)) {
    const auto f = split_fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    auto problem = [&](const std::string& text) {
      problems.push_back(InputProblem{file, r.number(), "", "", text});
    };
    double v = 0;
    if (first) {
      first = false;
      const std::string c = upper(f[0]);
      // A first line is a header when it starts with CHR or CHROMOSOME and its third field is not
      // a number, e.g. "CHR SNP POS"; otherwise it is read as data.
      if ((c == "CHR" || c == "CHROMOSOME") && f.size() >= 3 && !parse_number(f[2], v)) continue;
    }
    if (f.size() != 3 && f.size() != 4) {
      problem("a map line has 3 columns (CHR MARKER POSITION) or 4 (CHR MARKER CM BP), not " +
              std::to_string(f.size()));
      continue;
    }
    if (columns == 0) columns = static_cast<int>(f.size());
    if (static_cast<int>(f.size()) != columns) {
      problem("the line has " + std::to_string(f.size()) + " columns, the lines before it " +
              std::to_string(columns));
      continue;
    }
    MapLine m{f[0], f[1], f[2], f.size() == 4 ? f[3] : "", r.number()};
    // A chr prefix is dropped in any case, e.g. chr12 or CHR12 gives 12; a bare "chr" stays as it
    // is.
    if (m.chr.size() > 3 && upper(m.chr.substr(0, 3)) == "CHR") m.chr.erase(0, 3);
    if (!parse_number(m.cm, v)) {
      problem("marker " + m.marker + ": the position " + quoted(m.cm) + " is not a number");
      continue;
    }
    if (columns == 4 && !parse_number(m.bp, v)) {
      problem("marker " + m.marker + ": the base-pair position " + quoted(m.bp) + " is not a number");
      continue;
    }
    // Names must be unique because read_map matches markers to map lines by name.
    auto [it, fresh] = seen.try_emplace(m.marker, r.number());
    if (!fresh) {
      problem("marker " + m.marker + " is listed twice (first on line " + std::to_string(it->second) + ")");
      continue;
    }
    out.push_back(m);
  }
  read_failure(file, r, problems);
  return out;
}

}  // namespace

void read_map(const std::string& map_file, Study& study, std::vector<InputProblem>& problems) {
  int columns = 0;
  const std::vector<MapLine> lines = map_lines(map_file, columns, problems);
  // A four-column map whose cM column is zero on every line holds its positions in base pairs:
  // with "1 rs1 0 12345" the position is 12345, read from the bp column.
  bool all_zero = columns == 4;
  for (const MapLine& m : lines) {
    double v = 0;
    parse_number(m.cm, v);
    if (v != 0) all_zero = false;
  }
  // An empty map is not taken as base pairs.
  study.map_in_bp = all_zero && !lines.empty();
  std::unordered_map<std::string, const MapLine*> by_name;
  // The pointers refer into `lines`, which is not changed while they are used.
  for (const MapLine& m : lines) by_name.emplace(m.marker, &m);
  // One entry per study marker, nullopt for a marker the map does not list; map lines naming no
  // study marker are ignored.
  study.map.assign(study.markers.size(), std::nullopt);
  for (std::size_t k = 0; k < study.markers.size(); ++k) {
    const auto it = by_name.find(study.markers[k].name);
    if (it == by_name.end()) continue;
    const MapLine& m = *it->second;
    MapEntry e;
    e.chr = m.chr;
    e.position_text = study.map_in_bp ? m.bp : m.cm;
    parse_number(e.position_text, e.position);
    e.line = m.line;
    study.map[k] = e;
  }
}

// The map fixes the markers, the phenotype file (when given) is read into a table, and then the
// .ped lines are read, each person looked up in that table.
Study read_plink(const std::string& prefix, const std::string& pheno_file, const ReadOptions& opt,
                 std::vector<InputProblem>& problems) {
  Study study;
  const std::string ped_file = prefix + ".ped", map_file = prefix + ".map";
  study.trait_name = opt.trait.empty() ? "phenotype" : opt.trait;
  // The markers are the lines of the map, in order; then their positions.
  {
    int columns = 0;
    // The markers are the map's accepted lines, so a line that map_lines refuses makes no marker,
    // and duplicate names are already refused.
    const std::vector<MapLine> lines = map_lines(map_file, columns, problems);
    for (const MapLine& m : lines) {
      MarkerData md;
      md.name = m.marker;
      study.markers.push_back(md);
    }
    if (lines.empty() && problems.empty())
      problems.push_back(InputProblem{map_file, 0, "", "", "the map lists no marker"});
    if (!problems.empty()) return study;
    // The map is read a second time to set the positions of the markers just made.
    read_map(map_file, study, problems);
  }

  // The phenotype file: (family, individual) -> value texts (the trait,
  // then the covariates asked for).
  study.covariate_names = opt.covariates;
  // Field 0 of the phenotype file is FID and never a value, so 0 can mark sex, which comes from
  // the .ped sex column.
  std::vector<std::size_t> cov_column(opt.covariates.size(), 0);  // 0: sex, from the pedigree file
  struct PhenoLine {
    long line = 0;
    std::vector<std::string> values;
  };
  std::map<std::pair<std::string, std::string>, PhenoLine> pheno;
  {
    bool need_pheno = false;
    for (const std::string& c : opt.covariates) need_pheno = need_pheno || c != "sex";
    if (need_pheno && pheno_file.empty()) {
      problems.push_back(InputProblem{ped_file, 0, "", "",
                                      "--covariates: with PLINK files the covariates are columns of the "
                                      "phenotype file (--pheno); only sex is there without one"});
      return study;
    }
  }
  if (!pheno_file.empty()) {
    LineReader r(pheno_file, problems);
    std::string line;
    bool first = true;
    // Fields 0 and 1 are FID and IID; the first value column, index 2, is the trait's by default.
    std::size_t column = 2;  // index of the value in a line's fields
    std::size_t width = 0;
    std::map<std::pair<std::string, std::string>, long> lines;
    while (r.next(line)) {
      const auto f = split_fields(line);
      if (f.empty() || f[0][0] == '#') continue;
      auto problem = [&](const std::string& text) {
        problems.push_back(InputProblem{pheno_file, r.number(), f[0], f.size() > 1 ? f[1] : "", text});
      };
      if (first) {
        first = false;
        // The first line sets the width every line must have, whether it is a header or not.
        width = f.size();
        if (f.size() >= 2 && upper(f[0]) == "FID" && upper(f[1]) == "IID") {
          if (!opt.trait.empty()) {
            const auto it = std::find(f.begin() + 2, f.end(), opt.trait);
            if (it == f.end()) {
              std::string names;
              for (std::size_t k = 2; k < f.size(); ++k) names += (k > 2 ? ", " : "") + f[k];
              problems.push_back(InputProblem{pheno_file, r.number(), "", "",
                                              "the header names no phenotype " + opt.trait +
                                                  " (its phenotypes: " + names + ")"});
              return study;
            }
            column = static_cast<std::size_t>(it - f.begin());
          } else if (f.size() > 2) {
            // Without --trait the first value column's name becomes the trait's name.
            study.trait_name = f[2];
          }
          std::string names;
          for (std::size_t k = 2; k < f.size(); ++k) names += (k > 2 ? ", " : "") + f[k];
          for (std::size_t j = 0; j < opt.covariates.size(); ++j) {
            if (opt.covariates[j] == "sex") continue;
            const auto it = std::find(f.begin() + 2, f.end(), opt.covariates[j]);
            if (it == f.end())
              problems.push_back(InputProblem{pheno_file, r.number(), "", "",
                                              "--covariates: the header names no column " + opt.covariates[j] +
                                                  " (its columns: " + names + "; sex is always there)"});
            else
              cov_column[j] = static_cast<std::size_t>(it - f.begin());
          }
          if (!problems.empty()) return study;
          continue;
        }
        for (const std::string& c : opt.covariates)
          if (c != "sex") {
            problems.push_back(InputProblem{pheno_file, r.number(), "", "",
                                            "--covariates: the file has no header line \"FID IID name ...\" "
                                            "naming its columns, so covariate " + c + " cannot be found"});
            return study;
          }
        if (!opt.trait.empty()) {
          double n = 0;
          // Without a header --trait must be a whole number n of 1 or more naming the nth value
          // column, which is field n + 1: --trait 2 gives field 3.
          if (!parse_number(opt.trait, n) || n < 1 || n != static_cast<double>(static_cast<long>(n))) {
            problems.push_back(InputProblem{pheno_file, r.number(), "", "",
                                            "the file has no header line \"FID IID name ...\", so "
                                            "--trait must be the number of a value column (1 = "
                                            "the first), not " + opt.trait});
            return study;
          }
          column = static_cast<std::size_t>(n) + 1;
        }
      }
      // A first line that is not a header falls through to here and is read as data.
      if (f.size() != width) {
        problem("the line has " + std::to_string(f.size()) + " columns, the first line " +
                std::to_string(width));
        continue;
      }
      if (column >= f.size()) {
        problem("the line has no value column " + std::to_string(column - 1));
        continue;
      }
      // Each (FID, IID) is taken once; its first line is the one kept.
      auto [it, fresh] = lines.try_emplace({f[0], f[1]}, r.number());
      if (!fresh) {
        problem("the individual is listed twice (first on line " + std::to_string(it->second) + ")");
        continue;
      }
      PhenoLine& pl = pheno[{f[0], f[1]}];
      pl.line = r.number();
      // values[0] is the trait and values[j + 1] covariate j (an empty text for sex, never read).
      pl.values.push_back(f[column]);
      for (std::size_t c : cov_column) pl.values.push_back(c > 0 ? f[c] : "");
    }
    read_failure(pheno_file, r, problems);
  }

  LineReader r(ped_file, problems);
  std::string line;
  bool header_pending = opt.header;
  bool first = true;
  // Six leading columns (the five of LINKAGE plus the phenotype) and two alleles for each map
  // marker.
  const std::size_t width = 6 + 2 * study.markers.size();
  std::vector<std::pair<std::string, std::string>> g(study.markers.size());
  // -9 is the missing-value code unless opt.missing gives another.
  const std::string code = opt.missing.empty() ? "-9" : opt.missing;
  while (r.next(line)) {
    const auto f = split_fields(line);
    if (skipped_line(f, opt, header_pending)) continue;
    const bool first_line = first;
    first = false;
    Individual p;
    p.line = r.number();
    InputProblem where{ped_file, p.line, f[0], f.size() > 1 ? f[1] : "", ""};
    auto problem = [&](const std::string& text) {
      InputProblem q = where;
      q.text = text;
      problems.push_back(q);
    };
    if (f.size() != width) {
      problem("the line has " + std::to_string(f.size()) + " columns; " + std::to_string(width) +
              " are needed (six leading columns and two alleles for each of the " +
              std::to_string(study.markers.size()) + " markers of " + map_file + ")" +
              hint(f, first_line));
      continue;
    }
    leading_columns(f, p);
    p.sex = parse_sex(f[4]);
    // Unlike read_linkage, a bad sex never marks a header line here: the person is kept with sex
    // 0.
    if (p.sex < 0) {
      problem("sex " + quoted(f[4]) + " is not 1 (male), 2 (female) or 0 (unknown)" + hint(f, first_line));
      p.sex = 0;
    }
    set_sex_covariates(p, study.covariate_names);
    // Without a phenotype file the trait is the sixth column; with one, that column is not read,
    // and a person the file does not list gets no trait value from it and keeps NaN for every
    // covariate but sex.
    if (pheno_file.empty()) {
      set_trait(p, f[5], study.trait_name, code, ped_file, problems);
    } else {
      const auto it = pheno.find({p.family, p.id});
      if (it != pheno.end()) {
        // Problems of a value name its line of the phenotype file.
        const long ped_line = p.line;
        p.line = it->second.line;
        set_trait(p, it->second.values[0], study.trait_name, code, pheno_file, problems);
        for (std::size_t j = 0; j < cov_column.size(); ++j)
          if (cov_column[j] > 0)
            set_covariate(p, j, it->second.values[j + 1], opt.covariates[j], code, pheno_file, problems);
        // p.line is restored before the person is stored, so later problems and the stored person
        // name the .ped line.
        p.line = ped_line;
      }
    }
    // Marker k's alleles are fields 6 + 2k and 7 + 2k; e.g. the second marker (k = 1) uses fields
    // 8 and 9.
    for (std::size_t k = 0; k < study.markers.size(); ++k)
      genotype(f[6 + 2 * k], f[7 + 2 * k], g[k].first, g[k].second, study.markers[k].name, where,
               problems);
    study.people.push_back(p);
    store_genotypes(study, g, p, ped_file, problems);
  }
  read_failure(ped_file, r, problems);
  if (study.people.empty() && problems.empty())
    problems.push_back(InputProblem{ped_file, 0, "", "", "the file holds no pedigree lines"});
  return study;
}

// Markers start at "M name" lines; F lines give the frequencies of alleles labelled 1, 2, ... in
// order, continuing across the marker's F lines, and an A line gives one labelled allele. Both
// kinds share one label list: after "A 2 0.1" the next F value gets label 2 (list size 1, plus 1)
// and is refused as given twice.
std::vector<GivenFrequencies> read_frequencies(const std::string& file,
                                               std::vector<InputProblem>& problems) {
  std::vector<GivenFrequencies> out;
  LineReader r(file, problems);
  std::string line;
  std::set<std::string> names;
  while (r.next(line)) {
    const auto f = split_fields(line);
    if (f.empty() || f[0][0] == '#') continue;
    auto problem = [&](const std::string& text) {
      problems.push_back(InputProblem{file, r.number(), "", "", text});
    };
    const std::string type = upper(f[0]);
    double v = 0;
    if (type == "M") {
      if (f.size() != 2) {
        problem("a marker line is \"M name\"");
        continue;
      }
      // A marker named twice is reported but still added, so the frequency lines after it go to
      // the new entry.
      if (!names.insert(f[1]).second) problem("marker " + f[1] + " is listed twice");
      out.push_back(GivenFrequencies{f[1], {}, {}, r.number()});
    } else if (type == "F" || type == "A") {
      if (out.empty()) {
        problem("frequencies before the first \"M name\" line");
        continue;
      }
      GivenFrequencies& g = out.back();
      // F values start at field 1; an A line holds its label at field 1 and its frequency at field
      // 2.
      const std::size_t from = type == "F" ? 1 : 2;
      if (type == "A" && f.size() != 3) {
        problem("an allele line is \"A label frequency\"");
        continue;
      }
      for (std::size_t k = from; k < f.size(); ++k) {
        // A refused value gets no label, so the F values after it are numbered one lower.
        if (!parse_number(f[k], v) || v < 0) {
          problem("marker " + g.marker + ": the frequency " + quoted(f[k]) +
                  " is not a number of 0 or more");
          continue;
        }
        const std::string label = type == "F" ? std::to_string(g.labels.size() + 1) : f[1];
        if (std::find(g.labels.begin(), g.labels.end(), label) != g.labels.end()) {
          problem("marker " + g.marker + ": allele " + label + " is given twice");
          continue;
        }
        g.labels.push_back(label);
        g.freq.push_back(v);
      }
    } else {
      problem("a line starts with M (marker), F (frequencies) or A (allele), not " + quoted(f[0]));
    }
  }
  read_failure(file, r, problems);
  return out;
}

}  // namespace mglink::scan
