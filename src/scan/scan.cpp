#include "scan/scan.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>

#include "evaluator/evaluator.hpp"
#include "prep/pedigree_checks.hpp"
#include "scan/analysis.hpp"
#include "scan/exact.hpp"
#include "scan/log.hpp"
#include "scan/messages.hpp"
#include "scan/options.hpp"
#include "scan/outputs.hpp"
#include "scan/phenotypes.hpp"
#include "scan/plot.hpp"
#include "scan/progress.hpp"
#include "scan/report.hpp"
#include "scan/trait_fit.hpp"

namespace mglink::scan {

namespace fs = std::filesystem;

namespace {

constexpr const char* TABLE_FILE = "scan.tsv";
constexpr const char* PLOT_FILE = "scan.svg";
constexpr const char* TRAIT_FILE = "trait.tsv";
constexpr const char* CURVE_FILE = "lod_curve.tsv";
constexpr const char* LOG_FILE = "scan.log";
constexpr const char* REPORT_FILE = "report.html";

// An output that cannot be written: exit status 3.
struct OutputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// "1 marker", "2 markers".
std::string plural(std::size_t n, const std::string& one, const std::string& many = "") {
  return std::to_string(n) + " " + (n == 1 ? one : many.empty() ? one + "s" : many);
}

// Input problems found: listed (grouped by kind), then exit status 1.
int input_failure(std::ostream& err, const std::vector<InputProblem>& problems, const std::string& what) {
  for (const std::string& line : grouped_problems(problems)) err << "mglink-scan: " << line << "\n";
  err << "mglink-scan: " << problems.size() << (problems.size() == 1 ? " problem" : " problems") << " in "
      << what << "; nothing written\n";
  return SCAN_INPUT_ERROR;
}

// Writes path through a temporary file, so that a failure leaves any former
// file whole.
void write_whole_file(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    o << text;
    o.flush();
    if (!o) throw OutputError("cannot write " + tmp.string());
  }
  std::error_code ec;
  fs::rename(tmp, path, ec);
  if (ec) throw OutputError("cannot write " + path.string() + ": " + ec.message());
}

void make_directory(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir))
    throw OutputError("cannot create the directory " + dir.string() + (ec ? ": " + ec.message() : std::string()));
}

// The files a scan or a merge writes in its output directory (those of
// write_whole_file with their temporary files), for the check against its
// inputs.
Outputs output_files(const fs::path& outdir) {
  Outputs o;
  for (const char* name : {TABLE_FILE, PLOT_FILE, LOG_FILE, REPORT_FILE, TRAIT_FILE, CURVE_FILE}) {
    o.files.push_back(outdir / name);
    o.files.push_back(outdir / (std::string(name) + ".tmp"));
  }
  return o;
}

// The files a scan reads.
std::vector<InputFile> input_files(const Options& opt) {
  std::vector<InputFile> in;
  if (!opt.plink.empty()) {
    in.push_back({opt.plink + ".ped", "PLINK pedigree file (--plink)"});
    in.push_back({opt.plink + ".map", "PLINK map file (--plink)"});
  }
  if (!opt.ped.empty()) in.push_back({opt.ped, "pedigree file (--ped)"});
  if (!opt.dat.empty()) in.push_back({opt.dat, "data file (--dat)"});
  if (!opt.map.empty()) in.push_back({opt.map, "map file (--map)"});
  if (!opt.pheno.empty()) in.push_back({opt.pheno, "phenotype file (--pheno)"});
  if (!opt.freq_file.empty()) in.push_back({opt.freq_file, "frequency file (--freq-file)"});
  if (!opt.marker_phenotypes.empty()) in.push_back({opt.marker_phenotypes, "marker phenotype file (--marker-phenotypes)"});
  return in;
}

// What a scan or a merge wrote, and where to look.
std::string wrote_text(const fs::path& outdir) {
  return "mglink-scan: wrote " + (outdir / TABLE_FILE).string() + ", " + (outdir / PLOT_FILE).string() + ", " +
         (outdir / LOG_FILE).string() + " and " + (outdir / REPORT_FILE).string() + "\nmglink-scan: open " +
         (outdir / REPORT_FILE).string() + " in a browser for the plot and the table\n";
}

// The log, then the report, of a run whose table and plot are written.
void write_log_and_report(const fs::path& outdir, const RunFacts& facts, const std::string& log,
                          const std::vector<Row>& rows, const PlotOptions& plot) {
  write_whole_file(outdir / LOG_FILE, log);
  std::string trait_table;
  if (!read_whole_file((outdir / TRAIT_FILE).string(), trait_table)) trait_table.clear();
  write_whole_file(outdir / REPORT_FILE, report_html(facts, rows, plot, trait_table));
}
constexpr const char* WORK_DIR = ".mglink-scan-work";

// The position unit of a table: base pairs when a position exceeds 10,000
// (no chromosome is that long in cM).
std::string position_unit(const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    double v = 0;
    if (parse_number(r[COL_POS], v) && v > 10000) return "bp";
  }
  return "cM";
}

// The plot: its title names the trait and the study (when known) and the
// markers analysed.
PlotOptions plot_options(const std::vector<Row>& rows, const Options& opt, const std::string& study,
                         const std::string& trait) {
  long analysed = 0;
  for (const Row& r : rows) analysed += r[COL_LOD].empty() ? 0 : 1;
  PlotOptions po;
  po.title = "LOD scores" + (trait.empty() ? std::string() : " of trait " + trait) +
             (study.empty() ? std::string() : " in " + fs::path(study).filename().string()) + " (" +
             std::to_string(analysed) + (analysed == 1 ? " marker" : " markers") + " analysed, mglink-scan)";
  po.position_unit = position_unit(rows);
  po.thresholds = opt.thresholds;
  return po;
}

std::string plot_text(const std::vector<Row>& rows, const Options& opt, const std::string& study,
                      const std::string& trait) {
  return svg_plot(rows, plot_options(rows, opt, study, trait));
}

// The summary: markers analysed and not by status, the top LOD scores.
void summary(std::ostream& out, const std::vector<Row>& rows) {
  out << "mglink-scan: " << status_summary(rows) << "\n";
  const std::string top = top_lod_text(rows);
  if (!top.empty()) out << "mglink-scan: top LOD scores: " << top << "\n";
}

// ---- the scan -------------------------------------------------------------

struct Loaded {
  Study study;
  std::string ped_file;  // named in problems of the pedigree
  std::vector<GivenFrequencies> given;
};

// The families that mglink-prep finds a loop in.
std::set<std::string> loop_families(const prep::Prepared& pr) {
  std::vector<prep::Problem> loops;
  prep::check_loops(pr.ped, loops);
  std::set<std::string> fams;
  for (const auto& p : loops) fams.insert(p.family);
  return fams;
}

// How the scan's table starts: afresh, or with the lines already there
// (--resume): the file's first keep_bytes, or, when those are not written
// as the scan writes them (CR-LF line ends of a table saved on another
// system), `rewrite`, the kept lines as the scan writes them.
struct TableStart {
  bool fresh = true;
  std::uintmax_t keep_bytes = 0;
  std::string rewrite;
};

// An output file that grows as the scan goes: every write flushed (a scan
// stopped keeps what it wrote), a failure an OutputError.
class GrowingFile {
 public:
  // Opens `path` emptied, or to append to it.
  void open(const fs::path& path, bool empty) {
    path_ = path;
    out_.open(path, std::ios::binary | (empty ? std::ios::trunc : std::ios::app));
    if (!out_) throw OutputError("cannot write " + path.string());
  }
  void write(const std::string& text) {
    out_ << text;
    out_.flush();
    if (!out_) throw OutputError("cannot write " + path_.string());
  }
  void close() {
    out_.close();
    if (!out_) throw OutputError("cannot complete " + path_.string());
  }

 private:
  fs::path path_;
  std::ofstream out_;
};

// The scan's table: rows of the chunk, those already there kept (--resume).
class TableWriter {
 public:
  TableWriter(const fs::path& path, const TableStart& start, const std::vector<std::string>& model) {
    if (start.fresh) {
      out_.open(path, true);
      out_.write(header_line(model));
      return;
    }
    if (!start.rewrite.empty()) {
      write_whole_file(path, start.rewrite);  // through a temporary file: the table stays whole
    } else {
      std::error_code ec;
      fs::resize_file(path, start.keep_bytes, ec);  // a line cut off by an interruption goes
      if (ec) throw OutputError("cannot write " + path.string() + ": " + ec.message());
    }
    out_.open(path, false);
  }
  void row(const Row& r) { out_.write(row_line(r)); }
  void close() { out_.close(); }

 private:
  GrowingFile out_;
};

// lod_curve.tsv beside the table (--lod-curve): the lines of the markers
// --resume keeps, from the file as it was, then each marker's curve as its
// line is written.
class CurveWriter {
 public:
  CurveWriter(const fs::path& path, const std::vector<Row>& kept) {
    std::string text = curve_header_line();
    if (!kept.empty()) {
      std::string old;
      if (!read_whole_file(path.string(), old))
        throw OutputError("cannot read " + path.string() + " to continue it (--force starts the scan again)");
      std::set<std::string> names;
      for (const Row& r : kept) names.insert(r[COL_MARKER]);
      std::size_t at = old.find('\n');
      while (at != std::string::npos && at + 1 < old.size()) {
        const std::size_t end = old.find('\n', at + 1);
        if (end == std::string::npos) break;  // a line cut off by an interruption
        std::string line = old.substr(at + 1, end - at - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t t1 = line.find('\t'), t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
        if (t2 != std::string::npos && names.count(line.substr(t1 + 1, t2 - t1 - 1)) > 0) text += line + "\n";
        at = end;
      }
    }
    write_whole_file(path, text);
    out_.open(path, false);
  }
  void row(const Row& r) { out_.write(curve_lines(r)); }
  void close() { out_.close(); }

 private:
  GrowingFile out_;
};

// Analyses planned[from..] on `threads` workers; hands each row to `write`
// in marker order as soon as it and its predecessors are done.
template <class Write>
void run_workers(const ScanContext& ctx, const std::vector<PlannedMarker>& planned, std::size_t from,
                 int threads, Write write) {
  const std::size_t n = planned.size();
  std::vector<std::optional<Row>> done(n);
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<std::size_t> next{from};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  auto work = [&](int w) {
    try {
      Evaluator eval(EvaluatorOptions{false, 1});
      while (!stop) {
        const std::size_t k = next++;
        if (k >= n) break;
        Row r = analyse_marker(ctx, planned[k], eval, w);
        std::lock_guard<std::mutex> lock(mu);
        done[k] = std::move(r);
        cv.notify_all();
      }
    } catch (...) {
      std::lock_guard<std::mutex> lock(mu);
      if (!failure) failure = std::current_exception();
      stop = true;
      cv.notify_all();
    }
  };
  std::vector<std::thread> pool;
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(threads), n - std::min(n, from)));
  for (int w = 0; w < workers; ++w) pool.emplace_back(work, w + 1);
  try {
    for (std::size_t k = from; k < n; ++k) {
      Row r;
      {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [&] { return done[k].has_value() || failure; });
        if (!done[k]) break;
        r = std::move(*done[k]);
        done[k].reset();
      }
      write(k, r);
    }
  } catch (...) {
    std::lock_guard<std::mutex> lock(mu);
    if (!failure) failure = std::current_exception();
    stop = true;
  }
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

// What the log and the report tell of a run, the parts every mode shares.
RunFacts run_facts(const Options& opt, std::chrono::system_clock::time_point started,
                   const std::vector<std::string>& messages) {
  RunFacts f;
  const auto now = std::chrono::system_clock::now();
  f.program = VERSION;
  f.command = command_text("mglink-scan", opt.args);
  std::error_code ec;
  f.directory = fs::current_path(ec).string();
  f.started = local_time_text(started);
  f.finished = local_time_text(now);
  f.seconds = std::chrono::duration<double>(now - started).count();
  f.study = !opt.plink.empty() ? opt.plink : opt.ped;
  f.trait = opt.read.trait;
  f.options = options_in_force(opt);
  f.messages = messages;
  return f;
}

// The study read, checked and laid out: the context of every marker's
// analysis, its trait data, and the study prepared with a marker that
// carries no information (`base`).  Returns SCAN_OK, or the status to stop
// with (the problems listed on `err`).
struct PreparedScan {
  Loaded in;
  ScanContext ctx;
  prep::Prepared base;
  std::vector<PlannedMarker> planned;
  std::vector<std::string> left_out;  // families with a loop left out (--skip-loops)
  std::optional<GivenModel> given;    // --trait-model FILE
};

int prepare_scan(const Options& opt, PreparedScan& ps, std::ostream& err) {
  // Input, with the covariates the trait model names.
  std::vector<InputProblem> problems;
  Loaded& in = ps.in;
  ReadOptions read = opt.read;
  read.covariates = opt.trait.covariates;
  if (!opt.plink.empty()) {
    in.study = read_plink(opt.plink, opt.pheno, read, problems);
    in.ped_file = opt.plink + ".ped";
  } else {
    in.study = read_linkage(opt.ped, opt.dat, opt.map, read, problems);
    in.ped_file = opt.ped;
  }
  // Every problem of the input is listed before the scan stops: those of
  // the files, of the marker selection and the frequency file, and those
  // mglink-prep's checks find in the pedigree (also when a line had a bad
  // field: the reader keeps the individual with the field cleared).
  const bool files_read = problems.empty();
  const Study& study = in.study;
  std::vector<PlannedMarker>& planned = ps.planned;
  if (files_read) planned = plan_markers(study, opt.selection, problems);
  std::vector<std::size_t> used;
  for (const PlannedMarker& pm : planned)
    if (!pm.skip) used.push_back(pm.index);
  if (files_read && !opt.marker_phenotypes.empty()) read_marker_phenotypes(opt.marker_phenotypes, in.study, problems);
  if (files_read && opt.freq == FreqSource::given) {
    in.given = read_frequencies(opt.freq_file, problems);
    check_given_frequencies(study, used, in.given, opt.freq_file, problems);
  }
  if (files_read)
    check_phenotype_markers(study, used, in.ped_file, opt.marker_phenotypes,
                            opt.freq == FreqSource::given ? &in.given : nullptr, opt.freq_file, problems);

  // The pedigree through mglink-prep's checks (links, loops, sexes,
  // capacities, trait values) with a marker that carries no information:
  // everybody typed 1/1 at a marker whose allele 1 has frequency 1.  Its
  // likelihood is that of every marker untyped (the marker's factor is
  // exactly 1) with 3 genotype slots per individual instead of 55: the
  // study of the trait model's fit.
  ScanContext& ctx = ps.ctx;
  ctx.view = make_view(study, in.ped_file, opt.add_missing_parents);
  if (study.people.empty()) return input_failure(err, problems, "the input");
  const std::vector<std::uint8_t> ones(study.people.size(), 1);
  prep::Prepared& base = ps.base;
  base = prepare_marker(ctx.view, ones, ones);
  std::vector<std::string>& left_out = ps.left_out;
  const std::set<std::string> loops = base.problems.empty() ? std::set<std::string>{} : loop_families(base);
  const auto in_loop = [&](std::size_t i) { return loops.count(study.people[i].family) > 0; };
  if (!loops.empty() && opt.skip_loops) {
    std::erase_if(ctx.view.people, in_loop);
    left_out.assign(loops.begin(), loops.end());
    if (ctx.view.people.empty() && problems.empty()) {
      for (const auto& f : left_out)
        err << "mglink-scan: family " << f << " left out: its pedigree has a loop (--skip-loops)\n";
      err << "mglink-scan: every family has a loop and was left out (--skip-loops); nothing written\n";
      return SCAN_INPUT_ERROR;
    }
    base = prepare_marker(ctx.view, ones, ones);
  } else if (!loops.empty()) {
    // The looped families are analysed over their pedigree graphs; every
    // other problem of the pedigree still stops the scan.
    std::vector<prep::Problem> loop_problems;
    prep::check_loops(base.ped, loop_problems);
    std::erase_if(base.problems, [&](const prep::Problem& p) {
      return std::any_of(loop_problems.begin(), loop_problems.end(), [&p](const prep::Problem& q) {
        return q.line == p.line && q.family == p.family && q.text == p.text;
      });
    });
    if (base.problems.empty()) {
      ctx.looped = looped_families(base, loops, ctx.view);
      const prep::StartValues all = prep::start_values(base.ped);
      std::erase_if(ctx.view.people, in_loop);
      if (ctx.view.people.empty()) {
        base = prep::Prepared{};
        base.start = all;
      } else {
        base = prepare_marker(ctx.view, ones, ones);
        base.start.trait_count = all.trait_count;
        base.start.trait_mean = all.trait_mean;
        base.start.trait_variance = all.trait_variance;
        base.start.warnings = all.warnings;
      }
      ctx.counted = ctx.view.people;
      for (std::size_t i : ctx.looped.people()) ctx.counted.push_back(i);
      std::sort(ctx.counted.begin(), ctx.counted.end());
    }
  }
  // A study beyond mglink's capacities: laid out all the same, and analysed
  // on the general path only.
  if (base.beyond_capacity) {
    ctx.view.check_capacity = false;
    base = prepare_marker(ctx.view, ones, ones);
    ctx.beyond_capacity = base.problems.empty();
  }
  for (const prep::Problem& p : base.problems) problems.push_back(input_problem(ctx.view, p));
  // The trait as modelled: the values used, covariates, transformation, and
  // a given model.
  if (problems.empty()) {
    ctx.settings.trait = opt.trait;
    ctx.trait_data = study_trait(study, ctx.counted.empty() ? ctx.view.people : ctx.counted, opt.trait,
                                 in.ped_file, problems);
    if (opt.trait.choice == ModelChoice::file) ps.given = read_model_file(opt.trait.model_file, opt.trait, problems);
  }
  if (!problems.empty()) return input_failure(err, problems, "the input");
  for (const auto& f : left_out)
    err << "mglink-scan: family " << f << " left out: its pedigree has a loop (--skip-loops)\n";
  for (const auto& w : base.start.warnings) err << "mglink-scan: warning: " << w << "\n";
  if (!ctx.looped.empty() && opt.lump)
    err << "mglink-scan: warning: --lump has no effect in a study with loops: every marker keeps all its alleles\n";
  else if (ctx.beyond_capacity && opt.lump)
    err << "mglink-scan: warning: --lump has no effect in a study beyond mglink's capacities: every marker keeps all "
           "its alleles\n";
  return SCAN_OK;
}

// The lines of an existing table that --resume keeps: checked to be the
// scan's own (its markers in order, its trait model's columns).  Returns
// SCAN_OK or the status to stop with.
int resume_table(const fs::path& table_path, const std::vector<PlannedMarker>& planned, const Study& study,
                 const std::vector<std::string>& model, std::vector<Row>& kept, TableStart& start,
                 std::ostream& err) {
  std::vector<InputProblem> problems;
  std::string text;
  if (!read_whole_file(table_path.string(), text)) {
    err << "mglink-scan: cannot read " << table_path.string() << "\n";
    return SCAN_INPUT_ERROR;
  }
  std::vector<std::string> kept_model;
  kept = parse_table(text, table_path.string(), true, problems, &kept_model);
  if (!problems.empty()) return input_failure(err, problems, table_path.string() + " (--resume)");
  if (kept_model != model) {
    err << "mglink-scan: " << table_path.string()
        << ": its columns are those of another trait model (--covariates, --transform); the table belongs to "
           "another scan (--force replaces it)\n";
    return SCAN_INPUT_ERROR;
  }
  start.fresh = false;
  start.keep_bytes = text.rfind('\n') + 1;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const Row& r = kept[k];
    const std::string where = table_path.string() + ", line " + std::to_string(k + 2) + ": marker " + r[COL_MARKER];
    const char* tail = "; the table belongs to another scan (--force replaces it)\n";
    if (k >= planned.size()) {
      err << "mglink-scan: " << where << " is beyond the scan's " << plural(planned.size(), "marker") << tail;
      return SCAN_INPUT_ERROR;
    }
    const PlannedMarker& pm = planned[k];
    if (r[COL_MARKER] != study.markers[pm.index].name || r[COL_CHR] != pm.chr || r[COL_POS] != pm.pos) {
      err << "mglink-scan: " << where << " is not the scan's marker " << study.markers[pm.index].name
          << " there" << tail;
      return SCAN_INPUT_ERROR;
    }
  }
  // The table goes on in the scan's own lines (LF line ends): kept lines
  // written otherwise are written again, so that the continued table is
  // the one an uninterrupted scan writes.
  std::string lines = header_line(model);
  for (const Row& r : kept) lines += row_line(r);
  if (text.compare(0, start.keep_bytes, lines) != 0) start.rewrite = std::move(lines);
  return SCAN_OK;
}

// The settings of every marker's analysis; the run directories' scratch
// (emptied) and --keep-runs made.
void apply_settings(const Options& opt, PreparedScan& ps, const fs::path& outdir) {
  ScanSettings& s = ps.ctx.settings;
  s.prep_starts = opt.prep_starts;
  s.theta_starts = opt.theta_starts;
  s.single_search = opt.single_search;
  s.lod_thetas = opt.lod_thetas;
  s.source = opt.freq;
  s.given = &ps.in.given;
  s.untype_mendel = opt.untype_mendel;
  s.lump = opt.lump;
  s.scratch = outdir / WORK_DIR;
  if (opt.max_family_cost > 0) s.max_family_cost = opt.max_family_cost;
  if (!opt.keep_runs.empty()) {
    s.keep_runs = fs::path(opt.keep_runs);
    make_directory(*s.keep_runs);
  }
  std::error_code ec;
  fs::remove_all(s.scratch, ec);
  make_directory(s.scratch);
}

// The study in a line or three: families, individuals, markers, and why
// every marker takes the general path when it does.
void describe_study(const Options& opt, const PreparedScan& ps, std::size_t kept, std::ostream& out) {
  const ScanContext& ctx = ps.ctx;
  const std::size_t families = static_cast<std::size_t>(ps.base.layout.nfam()) + ctx.looped.ids.size();
  const std::size_t individuals = static_cast<std::size_t>(ps.base.layout.nind()) + ctx.looped.person.size();
  out << "mglink-scan: " << ps.in.ped_file << ": " << plural(families, "family", "families") << ", "
      << plural(individuals, "individual") << "; " << plural(ps.planned.size(), "marker")
      << (opt.chunk_n > 1 ? " in chunk " + std::to_string(opt.chunk_k) + "/" + std::to_string(opt.chunk_n) : "")
      << (kept == 0 ? "" : ", " + std::to_string(kept) + " already in the table") << "\n";
  if (ctx.beyond_capacity)
    out << "mglink-scan: the study is beyond mglink's capacities (at most " << N_FAM << " families and " << N_IGOFF
        << " individuals): every marker takes the general path (k-allele)\n";
  if (!ctx.looped.empty()) {
    std::string ids;
    for (const auto& f : ctx.looped.ids) ids += (ids.empty() ? "" : ", ") + f;
    out << "mglink-scan: " << plural(ctx.looped.ids.size(), "family", "families") << " with loops (" << ids
        << ") analysed over the pedigree graph: every marker takes the general path (k-allele)\n";
  }
}

// The trait model fitted once, written to OUTDIR/trait.tsv and summarised;
// sets ps.ctx.trait (mglink-prep's start values alone with --starts prep).
TraitFits fit_trait_once(const Options& opt, PreparedScan& ps, const fs::path& outdir, std::ostream& out,
                         std::ostream& err) {
  ScanContext& ctx = ps.ctx;
  ctx.trait.start = ps.base.start;
  Evaluator eval(EvaluatorOptions{false, std::max(1, opt.threads)});
  const TraitFits fits = fit_trait(ctx, ps.base, eval, ps.given ? &*ps.given : nullptr);
  if (opt.prep_starts) {
    ctx.trait = TraitModel{};
    ctx.trait.start = ps.base.start;
  }
  write_whole_file(outdir / TRAIT_FILE, trait_table(fits, opt.trait));
  if (!opt.quiet)
    for (const std::string& l : trait_summary(fits, opt.trait)) out << "mglink-scan: " << l << "\n";
  for (const std::string& w : fits.warnings) err << "mglink-scan: warning: " << w << "\n";
  return fits;
}

int scan(const Options& opt, std::ostream& out, std::ostream& err_out, bool terminal) {
  const auto started = std::chrono::system_clock::now();
  MessageTee tee(err_out);  // the messages, kept for the log
  std::ostream& err = tee.stream();
  PreparedScan ps;
  if (const int status = prepare_scan(opt, ps, err); status != SCAN_OK) return status;
  const Study& study = ps.in.study;
  ScanContext& ctx = ps.ctx;
  std::vector<PlannedMarker>& planned = ps.planned;
  const std::vector<std::string>& left_out = ps.left_out;
  const std::vector<std::string> model = model_columns(opt.trait, !opt.lod_thetas.empty());

  // The chunk (run directories named over the whole list, so that the
  // chunks of a scan agree).
  name_run_directories(study, planned);
  const Slice slice = chunk_slice(planned.size(), opt.chunk_k, opt.chunk_n);
  planned = std::vector<PlannedMarker>(planned.begin() + static_cast<long>(slice.begin),
                                       planned.begin() + static_cast<long>(slice.end));

  // The output directory: an existing table is kept unless --force, or
  // continued with --resume.
  const fs::path outdir = opt.outdir;
  const fs::path table_path = outdir / TABLE_FILE;
  // Nothing the user holds is overwritten, --force or not: no output is an
  // input file, no input lies in a directory the scan fills or replaces,
  // and a kept run directory replaces only one the scan wrote.
  {
    Outputs outputs = output_files(outdir);
    outputs.directories.push_back(outdir / WORK_DIR);
    std::vector<fs::path> kept_runs;
    if (!opt.keep_runs.empty())
      for (const PlannedMarker& pm : planned)
        if (!pm.skip) kept_runs.push_back(fs::path(opt.keep_runs) / pm.run_name);
    outputs.directories.insert(outputs.directories.end(), kept_runs.begin(), kept_runs.end());
    std::string clash = output_clash(outputs, input_files(opt));
    if (clash.empty()) clash = kept_run_clash(kept_runs);
    if (!clash.empty()) {
      err << "mglink-scan: " << clash << "\n";
      return SCAN_USAGE;
    }
  }
  std::vector<Row> kept;
  TableStart start;
  const bool exists = fs::exists(table_path);
  if (exists && !opt.force && !opt.resume) {
    err << "mglink-scan: " << table_path.string()
        << " exists; --resume continues it, --force replaces it\n";
    return SCAN_USAGE;
  }
  if (exists && opt.resume) {
    if (const int status = resume_table(table_path, planned, study, model, kept, start, err); status != SCAN_OK)
      return status;
  }

  try {
    make_directory(outdir);
    apply_settings(opt, ps, outdir);
    std::error_code ec;
    TableWriter table(table_path, start, model);
    std::optional<CurveWriter> curve;
    if (!opt.lod_thetas.empty()) curve.emplace(outdir / CURVE_FILE, kept);
    if (!opt.quiet) describe_study(opt, ps, kept.size(), out);

    // The trait model, once: fitted (trait.tsv) before any marker.
    const TraitFits fits = fit_trait_once(opt, ps, outdir, out, err);

    std::vector<Row> rows = kept;
    Progress progress(err, static_cast<long>(planned.size()), terminal, opt.quiet);
    progress.update(static_cast<long>(kept.size()));
    run_workers(ctx, planned, kept.size(), std::max(1, opt.threads), [&](std::size_t k, const Row& r) {
      table.row(r);
      if (curve) curve->row(r);
      rows.push_back(r);
      progress.update(static_cast<long>(k + 1));
    });
    progress.finish();
    table.close();
    if (curve) curve->close();
    fs::remove_all(ctx.settings.scratch, ec);
    const std::string study_name = !opt.plink.empty() ? opt.plink : opt.ped;
    write_whole_file(outdir / PLOT_FILE, plot_text(rows, opt, study_name, opt.read.trait));
    {
      const Loaded& in = ps.in;
      const std::size_t families = static_cast<std::size_t>(ps.base.layout.nfam()) + ctx.looped.ids.size();
      const std::size_t individuals = static_cast<std::size_t>(ps.base.layout.nind()) + ctx.looped.person.size();
      RunFacts facts = run_facts(opt, started, tee.lines());
      facts.input = {{opt.plink.empty() ? "pedigree file" : "PLINK files", in.ped_file}};
      if (opt.plink.empty()) facts.input.push_back({"data file", opt.dat});
      if (!opt.map.empty()) facts.input.push_back({"map file", opt.map});
      if (!opt.pheno.empty()) facts.input.push_back({"phenotype file", opt.pheno});
      if (!opt.freq_file.empty()) facts.input.push_back({"frequency file", opt.freq_file});
      if (!opt.marker_phenotypes.empty()) facts.input.push_back({"marker phenotype file", opt.marker_phenotypes});
      const std::vector<std::size_t>& analysed = ctx.counted.empty() ? ctx.view.people : ctx.counted;
      for (auto& c : study_counts(study, analysed, families, individuals)) facts.input.push_back(std::move(c));
      if (!kept.empty()) facts.input.push_back({"continued (--resume)", plural(kept.size(), "marker") + " already in the table"});
      facts.input.push_back({"trait values in the trait model", std::to_string(fits.n_used) + " used, " +
                                                                    std::to_string(fits.n_dropped) + " dropped"});
      facts.trait_model = trait_model_facts(ctx.trait, opt.prep_starts);
      facts.trait_model.fits = trait_summary(fits, opt.trait);
      facts.outputs = {table_path.string(), (outdir / PLOT_FILE).string(), (outdir / TRAIT_FILE).string(),
                       (outdir / LOG_FILE).string(), (outdir / REPORT_FILE).string()};
      if (!opt.lod_thetas.empty()) facts.outputs.insert(facts.outputs.begin() + 3, (outdir / CURVE_FILE).string());
      std::string log = log_text(facts, rows);
      // --resume continues the log of the run it continues.
      std::string before;
      if (!kept.empty() && read_whole_file((outdir / LOG_FILE).string(), before) && !before.empty())
        log = before + "\n---- continued with --resume\n" + log;
      write_log_and_report(outdir, facts, log, rows, plot_options(rows, opt, study_name, opt.read.trait));
    }
    if (!opt.quiet) {
      if (!left_out.empty())
        out << "mglink-scan: " << left_out.size() << (left_out.size() == 1 ? " family" : " families")
            << " with a loop left out\n";
      summary(out, rows);
      long costly = 0;
      for (const Row& r : rows)
        for (std::size_t at = 0; (at = r[COL_REASON].find(" left out: its pedigree has loops", at)) != std::string::npos; ++at)
          ++costly;
      if (costly > 0)
        out << "mglink-scan: " << costly << (costly == 1 ? " looped family" : " looped families")
            << " left out of a marker's analysis for its cost (--max-family-cost; the reason column names them)\n";
      out << wrote_text(outdir);
    }
  } catch (const OutputError& e) {
    err << "mglink-scan: " << e.what() << "\n";
    return SCAN_OUTPUT_ERROR;
  } catch (const std::runtime_error& e) {  // a run directory that cannot be written
    err << "mglink-scan: " << e.what() << "\n";
    return SCAN_OUTPUT_ERROR;
  }
  return SCAN_OK;
}

// ---- merge and plot -------------------------------------------------------

int merge(const Options& opt, std::ostream& out, std::ostream& err) {
  const auto started = std::chrono::system_clock::now();
  std::vector<InputProblem> problems;
  std::vector<Row> rows;
  std::vector<std::string> model;  // the trait model's columns
  std::map<std::string, std::string> where;  // marker -> file and line
  for (const std::string& file : opt.merge_inputs) {
    std::string text;
    if (!read_whole_file(file, text)) {
      problems.push_back(InputProblem{file, 0, "", "", "cannot open the file"});
      continue;
    }
    std::vector<std::string> part_model;
    const std::vector<Row> part = parse_table(text, file, false, problems, &part_model);
    if (&file == &opt.merge_inputs.front()) model = part_model;
    else if (part_model != model)
      problems.push_back(InputProblem{file, 1, "", "",
                                      "the columns differ from those of " + opt.merge_inputs.front() +
                                          " (another trait model)"});
    for (std::size_t k = 0; k < part.size(); ++k) {
      const std::string here = file + ":" + std::to_string(k + 2);
      const auto [it, fresh] = where.try_emplace(part[k][COL_MARKER], here);
      if (!fresh)
        problems.push_back(InputProblem{file, static_cast<long>(k + 2), "", "",
                                        "marker " + part[k][COL_MARKER] + " is already on " + it->second});
      rows.push_back(part[k]);
    }
  }
  if (!problems.empty()) return input_failure(err, problems, "the tables to merge");
  // The LOD curves of the slices, in their order.
  std::string curves;
  if (std::find(model.begin(), model.end(), "theta_low") != model.end()) {
    curves = curve_header_line();
    for (const std::string& file : opt.merge_inputs) {
      const fs::path c = fs::path(file).parent_path() / CURVE_FILE;
      std::string part;
      if (!read_whole_file(c.string(), part)) {
        problems.push_back(InputProblem{c.string(), 0, "", "", "cannot open the file (the LOD curves of " + file + ")"});
        continue;
      }
      const std::size_t body = part.find('\n');
      for (std::size_t k = 0; (k = part.find("\r\n", k)) != std::string::npos;) part.erase(k, 1);
      if (body != std::string::npos) curves += part.substr(part.find('\n') + 1);
      if (!curves.empty() && curves.back() != '\n') curves += '\n';
    }
  }
  if (!problems.empty()) return input_failure(err, problems, "the tables to merge");
  const fs::path outdir = opt.outdir;
  const fs::path table_path = outdir / TABLE_FILE;
  std::vector<InputFile> slices;
  for (const std::string& file : opt.merge_inputs) slices.push_back({file, "table to merge"});
  if (const std::string clash = output_clash(output_files(outdir), slices); !clash.empty()) {
    err << "mglink-scan: " << clash << "\n";
    return SCAN_USAGE;
  }
  if (fs::exists(table_path) && !opt.force) {
    err << "mglink-scan: " << table_path.string() << " exists; --force replaces it\n";
    return SCAN_USAGE;
  }
  try {
    make_directory(outdir);
    std::string text = header_line(model);
    for (const Row& r : rows) text += row_line(r);
    write_whole_file(table_path, text);
    if (!curves.empty()) write_whole_file(outdir / CURVE_FILE, curves);
    // The trait model's fit, the same in every slice: the first slice's.
    const fs::path trait = fs::path(opt.merge_inputs.front()).parent_path() / TRAIT_FILE;
    std::string trait_text;
    if (fs::exists(trait) && read_whole_file(trait.string(), trait_text))
      write_whole_file(outdir / TRAIT_FILE, trait_text);
    // The study and the trait as the first slice's log names them.
    const auto [study_name, trait_name] =
        study_and_trait_of_log((fs::path(opt.merge_inputs.front()).parent_path() / LOG_FILE).string());
    write_whole_file(outdir / PLOT_FILE, plot_text(rows, opt, study_name, trait_name));
    RunFacts facts = run_facts(opt, started, {});
    facts.study = study_name;
    facts.trait = trait_name;
    facts.input = {{"tables merged", std::to_string(opt.merge_inputs.size())}};
    facts.outputs = {table_path.string(), (outdir / PLOT_FILE).string(), (outdir / LOG_FILE).string(),
                     (outdir / REPORT_FILE).string()};
    write_log_and_report(outdir, facts, merge_log_text(facts, rows, opt.merge_inputs), rows,
                         plot_options(rows, opt, study_name, trait_name));
  } catch (const OutputError& e) {
    err << "mglink-scan: " << e.what() << "\n";
    return SCAN_OUTPUT_ERROR;
  }
  if (!opt.quiet) {
    summary(out, rows);
    out << wrote_text(outdir);
  }
  return SCAN_OK;
}

int plot_only(const Options& opt, std::ostream& out, std::ostream& err) {
  std::vector<InputProblem> problems;
  std::string text;
  if (!read_whole_file(opt.plot_table, text)) {
    problems.push_back(InputProblem{opt.plot_table, 0, "", "", "cannot open the file"});
    return input_failure(err, problems, opt.plot_table);
  }
  const std::vector<Row> rows = parse_table(text, opt.plot_table, false, problems);
  if (!problems.empty()) return input_failure(err, problems, opt.plot_table);
  fs::path svg = opt.plot_svg;
  if (svg.empty()) svg = fs::path(opt.plot_table).replace_extension(".svg");
  Outputs outputs;
  outputs.files = {svg, fs::path(svg.string() + ".tmp")};
  if (const std::string clash = output_clash(outputs, {{opt.plot_table, "table to draw"}}); !clash.empty()) {
    err << "mglink-scan: " << clash << "\n";
    return SCAN_USAGE;
  }
  try {
    const auto [study_name, trait] =
        study_and_trait_of_log((fs::path(opt.plot_table).parent_path() / LOG_FILE).string());
    write_whole_file(svg, plot_text(rows, opt, study_name, trait));
  } catch (const OutputError& e) {
    err << "mglink-scan: " << e.what() << "\n";
    return SCAN_OUTPUT_ERROR;
  }
  if (!opt.quiet) out << "mglink-scan: wrote " << svg.string() << "\n";
  return SCAN_OK;
}

}  // namespace

int run_scan_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                     bool err_is_terminal) {
  Options opt;
  const std::string why = parse_options(args, opt);
  if (!why.empty()) {
    err << "mglink-scan: " << why << "\n" << USAGE;
    return SCAN_USAGE;
  }
  if (opt.threads == 0) opt.threads = hardware_threads();
  opt.args = args;
  switch (opt.mode) {
    case Mode::help:
      out << USAGE;
      return SCAN_OK;
    case Mode::version:
      out << VERSION << "\n";
      return SCAN_OK;
    case Mode::merge:
      return merge(opt, out, err);
    case Mode::plot_only:
      return plot_only(opt, out, err);
    case Mode::scan:
      break;
  }
  try {
    return scan(opt, out, err, err_is_terminal);
  } catch (const std::exception& e) {
    err << "mglink-scan: internal error: " << e.what() << " (a fault of mglink-scan; please report it)\n";
    return SCAN_INTERNAL;
  }
}

}  // namespace mglink::scan
