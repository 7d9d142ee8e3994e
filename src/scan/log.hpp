// OUTDIR/scan.log: what was run, on what, and what came of it, in one file
// next to the table (as PLINK keeps its .log next to its results).  The
// program and version, the command line, when it ran, the input (files,
// families, individuals, founders, trait values, markers by allele count,
// chromosome and status), the options in force, the trait model, every
// message the scan wrote on standard error and the summary.
//
// The scan writes it whole with its table; --resume appends what the
// resumed run did to the log of the run it continues, and --merge writes
// the merge's own record followed by each slice's log.  RunFacts is also
// what the HTML report (report.hpp) shows of the run.
#pragma once

#include <chrono>
#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "scan/analysis.hpp"
#include "scan/options.hpp"
#include "scan/study.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

// The trait model as people read it: how it was obtained, its values, and
// a note when it was not used.  Filled from the scan's fit
// (trait_model_facts); a richer trait model (covariates, a transformation)
// adds its own values and lines here.
struct TraitModelFacts {
  std::string how;                                          // "fitted on the trait alone ...: ln L ..."
  std::vector<std::pair<std::string, std::string>> values;  // name, value (for people)
  std::vector<std::string> fits;   // the trait-only fits, one a line (as standard output gives them)
  std::vector<std::string> notes;
};

TraitModelFacts trait_model_facts(const TraitModel& trait, bool prep_starts);

// One run of the program, as the log and the report tell it.
struct RunFacts {
  std::string program;     // "mglink-scan 0.9.0"
  std::string command;     // the command line, quoted for a POSIX shell
  std::string directory;   // the working directory it ran in
  std::string started, finished;  // local time, "2026-12-12 12:40:01 +0000"
  double seconds = 0;      // wall time
  std::string study;       // the study's name (the pedigree file or PLINK prefix)
  std::string trait;       // the trait's name
  std::vector<std::pair<std::string, std::string>> input;  // label, value: files and counts
  std::vector<std::string> options;                        // the options in force, one a line
  TraitModelFacts trait_model;
  std::vector<std::string> messages;                       // what went to standard error, progress aside
  std::vector<std::string> outputs;                        // the files written
};

// The command line as a person types it again: "mglink-scan --ped 'my file.ped' ...".
std::string command_text(const std::string& program, const std::vector<std::string>& args);

// Local time, "2026-12-12 12:40:01 +0000".
std::string local_time_text(std::chrono::system_clock::time_point t);

// Every option of a scan with the value in force (defaults included), one
// "--name value" a line, as the command line would set them.
std::vector<std::string> options_in_force(const Options& opt);

// The input's counts: the individuals analysed (indices into study.people),
// their founders and trait values, and those read but left out.
std::vector<std::pair<std::string, std::string>> study_counts(const Study& study,
                                                              const std::vector<std::size_t>& analysed,
                                                              std::size_t families, std::size_t individuals);

// Markers of a table by allele count, chromosome and status:
// {"by allele count", "2 alleles: 7, 4 alleles: 6"}, ...
std::vector<std::pair<std::string, std::string>> marker_counts(const std::vector<Row>& rows);

// The study and the trait a log names ("study: ...", "trait: ..." lines),
// empty when the file cannot be read or does not name them.
std::pair<std::string, std::string> study_and_trait_of_log(const std::string& log_file);

// The log's text.
std::string log_text(const RunFacts& facts, const std::vector<Row>& rows);

// The log of a merge: the merge's own record, then each slice's log (the
// scan.log next to each slice's table, when there is one).
std::string merge_log_text(const RunFacts& facts, const std::vector<Row>& rows,
                           const std::vector<std::string>& slices);

// A stream that passes everything on to another and keeps the complete
// lines written (progress lines, "mglink-scan: 3/25 markers, ...", aside):
// the messages the log records.
class MessageTee : public std::streambuf {
 public:
  explicit MessageTee(std::ostream& to) : to_(to.rdbuf()), stream_(this) {}
  std::ostream& stream() { return stream_; }
  const std::vector<std::string>& lines() const { return lines_; }

 protected:
  int_type overflow(int_type c) override;
  int sync() override { return to_->pubsync(); }

 private:
  std::streambuf* to_;
  std::ostream stream_;
  std::string line_;
  std::vector<std::string> lines_;
};

}  // namespace mglink::scan
