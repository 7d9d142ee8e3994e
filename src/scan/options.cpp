/*
 * Turns the command line into Options and holds the version and usage texts. parse_options offers
 * each argument in turn to four groups (trait model, input, markers, running). Each group sets
 * `known` when the name is its own and returns what is wrong, and the first fault ends the parse.
 * Names no group knows choose the mode or, without a leading dash, are collected as positionals.
 * Once every argument is read, the positionals are given out by mode and the rules linking options
 * are checked, so those rules hold whatever the options' order.
 */
#include "scan/options.hpp"

#include <algorithm>
#include <cmath>

#include "prep/arguments.hpp"

namespace mglink::scan {

#ifndef MGLINK_VERSION
// The build may set the version; otherwise the program reports it as unknown.
#define MGLINK_VERSION "unknown"
#endif

// The literals are joined at compile time.
const char* const VERSION = "mglink-scan " MGLINK_VERSION;

// The --lod-thetas default stated here is the grid --lod-curve sets in run_option, so the two must
// be changed together.
const char* const USAGE =
    "usage: mglink-scan --ped PEDFILE --dat DATFILE [--map MAPFILE] --trait NAME [options] OUTDIR\n"
    "       mglink-scan --plink PREFIX [--pheno FILE] [--trait NAME] [options] OUTDIR\n"
    "       mglink-scan --merge SLICE.tsv [SLICE.tsv ...] OUTDIR\n"
    "       mglink-scan --plot-only TSV [SVGFILE]\n"
    "Scans every marker of a study for linkage with a major gene of the trait, exactly and\n"
    "with all of its alleles (five or fewer: mglink's own run; more: the K-allele\n"
    "likelihood), and writes OUTDIR/scan.tsv (one line per marker) and OUTDIR/scan.svg.\n"
    "input:\n"
    "  --ped FILE --dat FILE     LINKAGE/QTDT pedigree file and its data file (T, M, A, C,\n"
    "                            Z, S, S<n>, E items; markers as two columns or one a/b)\n"
    "  --map FILE                map: CHR MARKER POSITION (cM) lines, MERLIN's header allowed,\n"
    "                            or PLINK's CHR MARKER CM BP\n"
    "  --plink PREFIX            PLINK PREFIX.ped and PREFIX.map (phenotype in column 6)\n"
    "  --pheno FILE              PLINK phenotype file (FID IID values; header FID IID names)\n"
    "  --trait NAME              the quantitative trait (data file T item, phenotype name or number)\n"
    "  --missing CODE            a further missing trait code (always: x X NA -; PLINK -9)\n"
    "  --ped-header              the pedigree file's first line is a header\n"
    "  --comment C               pedigree lines starting with C are comments\n"
    "  --add-missing-parents     add absent parents and unknown co-parents as untyped founders\n"
    "  --skip-loops              leave out families with a marriage or consanguinity loop\n"
    "                            (by default they are analysed exactly, on the general path)\n"
    "  --max-family-cost C       leave out, marker by marker, a family with loops whose\n"
    "                            likelihood costs more than C terms (default 2e8, about a\n"
    "                            second per likelihood)\n"
    "markers:\n"
    "  --markers A,B,...         only these markers\n"
    "  --range FIRST:LAST        the markers from FIRST to LAST in scan order\n"
    "  --chr C,...               only markers on these chromosomes\n"
    "  --freq founders|all       allele frequencies counted from typed founders (default, as\n"
    "                            mglink-prep) or from all typed individuals (also: typed)\n"
    "  --freq-file FILE          allele frequencies from a MERLIN-style .freq file\n"
    "  --marker-phenotypes FILE  what the labels of phenotype-coded markers (P items) mean:\n"
    "                            MARKER LABEL a/b,a/b,... lines (ABO A A/A,A/O)\n"
    "  --mendel report|untype    a marker with a Mendelian inconsistency is reported as\n"
    "                            mendel-error (default), or its genotypes in the nuclear\n"
    "                            families concerned are set untyped and it is analysed\n"
    "  --lump                    for comparison: a marker of more than five alleles keeps\n"
    "                            its four most frequent alleles and lumps the rest into a\n"
    "                            fifth, run by mglink (default: every allele kept, the\n"
    "                            exact K-allele likelihood)\n"
    "trait model:\n"
    "  --covariates A,B,...      covariates acting on the trait's means: C items of the data\n"
    "                            file, or columns of the PLINK phenotype file; sex (1 female,\n"
    "                            0 male) is always there; at most 8\n"
    "  --transform T             none (default), log, log10, sqrt, boxcox (lambda estimated\n"
    "                            with the trait model) or boxcox=LAMBDA\n"
    "  --trait-shift C           add C to every trait value before the transformation\n"
    "  --trait-model M           joint (default: every parameter estimated for each marker),\n"
    "                            held (the trait model fitted once and held: only theta is\n"
    "                            estimated), or a FILE of NAME VALUE lines to hold\n"
    "starts:\n"
    "  --starts fitted|prep      from the trait model fitted once (default) or mglink-prep's\n"
    "  --theta-starts T1,T2,...  theta starts: the first, the others when pass 2 ends below\n"
    "                            pass 1, one more when theta ends at its start or at 0\n"
    "                            (default 0.25,0.05,0.45)\n"
    "  --search converge|single  converge (default): pass 2 searched again from its end\n"
    "                            point until that gains less than EPSF, theta at a bound\n"
    "                            held there; single: one search per start, for comparison\n"
    "  --lod-curve               also OUTDIR/lod_curve.tsv (the profile ln L and LOD score\n"
    "                            at each theta of a grid) and the 1-LOD support interval\n"
    "                            of theta (columns theta_low, theta_high)\n"
    "  --lod-thetas T1,T2,...    the grid (implies --lod-curve; default 0,0.01,0.05,0.1,\n"
    "                            0.15,0.2,0.25,0.3,0.35,0.4,0.45,0.5)\n"
    "running:\n"
    "  --threads N               markers analysed at once (default: the machine's hardware\n"
    "                            threads)\n"
    "  --chunk K/N               only the K-th of N equal slices of the marker list\n"
    "  --resume                  keep the markers already in OUTDIR/scan.tsv, run the rest\n"
    "  --force                   replace an existing OUTDIR/scan.tsv\n"
    "  --keep-runs DIR           keep each marker's chosen run directory in DIR/<marker>\n"
    "  --thresholds S[,G]        the plot's lines of significant and suggestive linkage\n"
    "                            (default 3,2); markers at or above the lower are named\n"
    "  --quiet                   no progress and no summary\n"
    "  --help, --version\n"
    "exit status: 0 complete (failed markers are lines with their status), 1 input problems,\n"
    "2 bad command line or an existing table, 3 an output cannot be written, 4 internal error\n";

namespace {

// Splits on commas and drops empty parts: "a,,b," gives {a, b}, and "" gives nothing.
std::vector<std::string> split_list(const std::string& s) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // The loop runs once even for an empty string, and the absence of a further comma ends it after
  // the last part.
  while (at <= s.size()) {
    const std::size_t end = s.find(',', at);
    const std::string part = s.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!part.empty()) out.push_back(part);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The value of option `a`: need() reads it (false when there is none),
// text(target) reads one that must not be empty into target ("" or what is
// wrong).
struct OptionValue {
  // Held by reference, so the name must outlive the OptionValue; value keeps what need() read even
  // when text() rejects it.
  const std::string& a;
  prep::Arguments& it;
  std::string value;
  bool need() { return it.value(value); }
  std::string text(std::string& target) {
    if (!need() || value.empty()) return a + " needs a value";
    target = value;
    return "";
  }
};

// The trait model's options; "" when `a` is not one of them or is fine,
// else what is wrong.  `known` says whether it was one.
std::string trait_option(const std::string& a, prep::Arguments& it, Options& opt, bool& known) {
  known = true;
  std::string value;
  if (a == "--covariates") {
    // Repeated --covariates add to one list. A name given twice, in one list or across repeats, is
    // refused, and a list of only commas counts as empty.
    if (!it.value(value) || split_list(value).empty()) return "--covariates needs a list of names";
    for (const auto& n : split_list(value)) {
      if (std::find(opt.trait.covariates.begin(), opt.trait.covariates.end(), n) != opt.trait.covariates.end())
        return "--covariates names " + n + " twice";
      opt.trait.covariates.push_back(n);
    }
    // Checked after adding, across every --covariates given: MAX_COVARIATES + 1 names in all fail.
    if (opt.trait.covariates.size() > MAX_COVARIATES)
      return "--covariates: at most " + std::to_string(MAX_COVARIATES) + " covariates";
  } else if (a == "--transform") {
    if (!it.value(value)) return "--transform needs none, log, log10, sqrt, boxcox or boxcox=LAMBDA";
    const std::string why = parse_transform(value, opt.trait);
    if (!why.empty()) return why;
  } else if (a == "--trait-shift") {
    // parse_number writes straight into the shift.
    if (!it.value(value) || !parse_number(value, opt.trait.transform.shift))
      return "--trait-shift needs a number";
  } else if (a == "--trait-model") {
    if (!it.value(value) || value.empty()) return "--trait-model needs joint, held or a file";
    if (value == "joint") {
      opt.trait.choice = ModelChoice::joint;
    } else if (value == "held") {
      opt.trait.choice = ModelChoice::held;
    } else {
      // Any value other than joint and held is taken as a file name, which is not opened here.
      opt.trait.choice = ModelChoice::file;
      opt.trait.model_file = value;
    }
  } else {
    known = false;
  }
  return "";
}

// The input's options (as trait_option).
std::string input_option(const std::string& a, prep::Arguments& it, Options& opt, bool& known) {
  // As in trait_option. The flags here take no value and leave why empty, and options with their
  // own checks return their message at once.
  known = true;
  OptionValue arg{a, it};
  std::string& value = arg.value;
  std::string why;
  if (a == "--ped") {
    why = arg.text(opt.ped);
  } else if (a == "--dat") {
    why = arg.text(opt.dat);
  } else if (a == "--map") {
    why = arg.text(opt.map);
  } else if (a == "--plink") {
    why = arg.text(opt.plink);
  } else if (a == "--pheno") {
    why = arg.text(opt.pheno);
  } else if (a == "--trait") {
    why = arg.text(opt.read.trait);
  } else if (a == "--missing") {
    why = arg.text(opt.read.missing);
  } else if (a == "--ped-header") {
    opt.read.header = true;
  } else if (a == "--comment") {
    // Exactly one character: "" and "##" both fail.
    if (!arg.need() || value.size() != 1) return "--comment needs one character";
    opt.read.comment = value[0];
  } else if (a == "--add-missing-parents") {
    opt.add_missing_parents = true;
  } else if (a == "--skip-loops") {
    opt.skip_loops = true;
  } else if (a == "--max-family-cost") {
    double v = 0;
    // !(v > 0) also refuses a NaN, which fails every comparison.
    if (!arg.need() || !parse_number(value, v) || !(v > 0)) return "--max-family-cost needs a positive number";
    opt.max_family_cost = v;
  } else {
    known = false;
  }
  return why;
}

// The options choosing and coding the markers.
std::string marker_option(const std::string& a, prep::Arguments& it, Options& opt, bool& known) {
  // The branches that take a value read it with arg.text first. Its message wins, and their own
  // checks run only when it is empty.
  known = true;
  OptionValue arg{a, it};
  std::string& value = arg.value;
  std::string why;
  if (a == "--markers") {
    std::string v;
    why = arg.text(v);
    // Names from repeated --markers accumulate. When the value is missing, v stays empty and only
    // the error is returned.
    for (const auto& n : split_list(v)) opt.selection.names.push_back(n);
  } else if (a == "--range") {
    std::string v;
    why = arg.text(v);
    const auto colon = v.find(':');
    // Exactly one colon: "D1S07:D1S20", "D1S07:" and ":D1S20" pass, while "D1S07" and "a:b:c"
    // fail.
    if (why.empty() && (colon == std::string::npos || v.find(':', colon + 1) != std::string::npos))
      return "--range needs FIRST:LAST (marker names; either may be empty)";
    if (why.empty()) {
      // Either side may be empty and is kept as the empty name.
      opt.selection.first = v.substr(0, colon);
      opt.selection.last = v.substr(colon + 1);
    }
  } else if (a == "--chr") {
    std::string v;
    why = arg.text(v);
    for (auto c : split_list(v)) {
      // A "chr" or "CHR" prefix is stripped only when something follows it: "chr1" becomes "1" and
      // "chrX" becomes "X", while "chr" stays as it is.
      if (c.size() > 3 && (c.rfind("chr", 0) == 0 || c.rfind("CHR", 0) == 0)) c.erase(0, 3);
      opt.selection.chromosomes.push_back(c);
    }
  } else if (a == "--freq") {
    std::string v;
    why = arg.text(v);
    if (why.empty()) {
      // "typed" is accepted as another word for all.
      if (v == "founders") opt.freq = FreqSource::founders;
      else if (v == "all" || v == "typed") opt.freq = FreqSource::all;
      else return "--freq needs founders or all (a frequency file: --freq-file FILE)";
    }
  } else if (a == "--freq-file") {
    // Sets the source to given. A later --freq replaces it, so of the two, the last one on the
    // command line wins.
    why = arg.text(opt.freq_file);
    opt.freq = FreqSource::given;
  } else if (a == "--marker-phenotypes") {
    why = arg.text(opt.marker_phenotypes);
  } else if (a == "--mendel") {
    std::string v;
    why = arg.text(v);
    if (why.empty()) {
      if (v == "report") opt.untype_mendel = false;
      else if (v == "untype") opt.untype_mendel = true;
      else return "--mendel needs report or untype";
    }
  } else if (a == "--lump") {
    opt.lump = true;
  } else {
    known = false;
  }
  return why;
}

// The options of the starts and the running.
std::string run_option(const std::string& a, prep::Arguments& it, Options& opt, bool& known) {
  // The options with lists clear what an earlier use set, except --lod-curve, which keeps a grid
  // already chosen.
  known = true;
  OptionValue arg{a, it};
  std::string& value = arg.value;
  std::string why;
  if (a == "--lod-curve") {
    // Fills the default grid only when none is set, so --lod-curve and --lod-thetas give the
    // chosen grid in either order.
    if (opt.lod_thetas.empty())
      opt.lod_thetas = {0, 0.01, 0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5};
  } else if (a == "--lod-thetas") {
    std::string v;
    why = arg.text(v);
    // Each --lod-thetas replaces the grid before it.
    opt.lod_thetas.clear();
    for (const auto& t : split_list(v)) {
      double x = 0;
      if (!parse_number(t, x) || !(x >= 0 && x <= 0.5)) return "--lod-thetas needs values from 0 to 0.5, not " + t;
      // Repeated values are dropped and the rest sorted: "0.5,0,0.5" gives {0, 0.5}.
      if (std::find(opt.lod_thetas.begin(), opt.lod_thetas.end(), x) == opt.lod_thetas.end())
        opt.lod_thetas.push_back(x);
    }
    std::sort(opt.lod_thetas.begin(), opt.lod_thetas.end());
    // why.empty() lets a missing value report "needs a value" rather than this message.
    if (why.empty() && opt.lod_thetas.empty()) return "--lod-thetas needs at least one value";
  } else if (a == "--search") {
    std::string v;
    why = arg.text(v);
    if (why.empty()) {
      if (v == "converge") opt.single_search = false;
      else if (v == "single") opt.single_search = true;
      else return "--search needs converge or single";
    }
  } else if (a == "--starts") {
    std::string v;
    why = arg.text(v);
    if (why.empty()) {
      if (v == "fitted") opt.prep_starts = false;
      else if (v == "prep") opt.prep_starts = true;
      else return "--starts needs fitted or prep";
    }
  } else if (a == "--theta-starts") {
    std::string v;
    why = arg.text(v);
    // A new list replaces the old one. Its order is kept, not sorted, since the first value is the
    // first start, and 0 and 0.5 themselves are refused.
    opt.theta_starts.clear();
    for (const auto& t : split_list(v)) {
      double x = 0;
      if (!parse_number(t, x) || !(x > 0 && x < 0.5))
        return "--theta-starts needs values strictly between 0 and 0.5, not " + t;
      opt.theta_starts.push_back(x);
    }
    if (why.empty() && opt.theta_starts.empty()) return "--theta-starts needs at least one value";
  } else if (a == "--threads") {
    // parse_whole_number bounds the count to 1 through 1024; anything else gets the message.
    if (!arg.need() || !prep::parse_whole_number(value, 9, 1, 1024, opt.threads)) return "--threads needs a number from 1 to 1024";
  } else if (a == "--chunk") {
    if (!arg.need()) return "--chunk needs K/N";
    const auto slash = value.find('/');
    // N is read first so that it bounds K: "3/10" gives K 3 of N 10, while "11/10", "0/10" and "3"
    // fail.
    if (slash == std::string::npos || !prep::parse_whole_number(value.substr(slash + 1), 9, 1, 1000000, opt.chunk_n) ||
        !prep::parse_whole_number(value.substr(0, slash), 9, 1, opt.chunk_n, opt.chunk_k))
      return "--chunk needs K/N with 1 <= K <= N, not " + value;
  } else if (a == "--resume") {
    opt.resume = true;
  } else if (a == "--force") {
    opt.force = true;
  } else if (a == "--quiet") {
    opt.quiet = true;
  } else if (a == "--keep-runs") {
    why = arg.text(opt.keep_runs);
  } else if (a == "--thresholds") {
    std::string v;
    why = arg.text(v);
    // Each --thresholds replaces the list. The first value is the significant line and an optional
    // second value the suggestive one.
    opt.thresholds.clear();
    for (const auto& t : split_list(v)) {
      double x = 0;
      if (!parse_number(t, x) || !(x > 0 && x <= 1000)) return "--thresholds needs LOD scores above 0 (at most 1000), not " + t;
      opt.thresholds.push_back(x);
    }
    // Checked after the loop, so one or two values pass and none or three fail.
    if (why.empty() && (opt.thresholds.empty() || opt.thresholds.size() > 2))
      return "--thresholds needs one or two LOD scores: significant[,suggestive]";
  } else {
    known = false;
  }
  return why;
}

}  // namespace

std::string parse_options(const std::vector<std::string>& args, Options& opt) {
  std::vector<std::string> positional;
  for (prep::Arguments it(args); it.next();) {
    const std::string& a = it.name();
    // Only --plot-only reads its value through this.
    OptionValue arg{a, it};
    bool known = false;
    std::string why = trait_option(a, it, opt, known);
    if (!known) why = input_option(a, it, opt, known);
    if (!known) why = marker_option(a, it, opt, known);
    if (!known) why = run_option(a, it, opt, known);
    // A group's option never reaches the mode checks below: its fault is returned, and otherwise
    // the next argument is read.
    if (known) {
      if (!why.empty()) return why;
      continue;
    }
    // --help and --version end the parse at once: later arguments go unread and none of the checks
    // below are made.
    if (a == "-h" || a == "--help") {
      opt.mode = Mode::help;
      return "";
    } else if (a == "--version") {
      opt.mode = Mode::version;
      return "";
    } else if (a == "--merge") {
      opt.mode = Mode::merge;
    } else if (a == "--plot-only") {
      opt.mode = Mode::plot_only;
      why = arg.text(opt.plot_table);
    } else if (a.size() > 1 && a[0] == '-') {
      return "unknown option " + a;
    } else {
      positional.push_back(a);
    }
    if (!why.empty()) return why;
  }
  // Checked once all arguments are read, so the two clash in either order and in every mode.
  if (opt.resume && opt.force) return "--resume and --force exclude each other";
  switch (opt.mode) {
    case Mode::merge:
      // The last positional is the output directory and the others are the slices: "a.tsv b.tsv
      // out" gives inputs a.tsv and b.tsv and outdir out.
      if (positional.size() < 2) return "--merge needs one or more tables and the output directory";
      opt.outdir = positional.back();
      positional.pop_back();
      opt.merge_inputs = positional;
      return "";
    case Mode::plot_only:
      // The table comes from --plot-only's own value, and a positional, when given, names the SVG.
      if (positional.size() > 1) return "--plot-only takes a table and at most one SVG file";
      if (!positional.empty()) opt.plot_svg = positional[0];
      return "";
    default:
      break;
  }
  // From here on only the scan mode is left: merge and plot-only returned above and skip every
  // input check.
  if (positional.size() != 1) return "give one output directory";
  opt.outdir = positional[0];
  // Either file alone marks the input as pedigree-and-data style, so a lone --ped or --dat is
  // caught as a missing partner rather than as no input.
  const bool linkage = !opt.ped.empty() || !opt.dat.empty();
  if (linkage && !opt.plink.empty()) return "--plink excludes --ped and --dat";
  if (!linkage && opt.plink.empty()) return "give --ped and --dat, or --plink";
  if (linkage && (opt.ped.empty() || opt.dat.empty())) return "--ped and --dat go together";
  if (linkage && opt.read.trait.empty()) return "--trait NAME is needed with --ped";
  if (linkage && !opt.pheno.empty()) return "--pheno goes with --plink";
  if (!opt.plink.empty() && !opt.map.empty()) return "--map goes with --ped (PLINK's map is PREFIX.map)";
  // Prep's starts need the joint model and neither --covariates nor --transform, as the two
  // messages state.
  if (opt.prep_starts && opt.trait.choice != ModelChoice::joint)
    return "--starts prep goes with --trait-model joint (a held model starts where it is held)";
  if (opt.prep_starts && opt.trait.general())
    return "--starts prep goes without --covariates and --transform (their model starts from its fit)";
  return "";
}

}  // namespace mglink::scan
