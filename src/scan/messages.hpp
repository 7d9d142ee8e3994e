// What mglink-scan tells a person on the terminal, in the log and in the
// report, worded once: the input's problems grouped by kind, the summary of
// a table's statuses, LOD scores with three decimals.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "scan/study.hpp"
#include "scan/table.hpp"

namespace mglink::scan {

// The problems as lines to show (without the program's prefix), in their
// order.  Problems of one kind in one file (the same text once quoted
// values and numbers are set aside: the same column missing on every line,
// the same bad code in many fields) are shown `first_few` at a time, the
// rest counted on one line after the last shown:
//   "study.ped: ... and 918 more lines like it".
std::vector<std::string> grouped_problems(const std::vector<InputProblem>& problems, std::size_t first_few = 3);

// The kind of a problem: its file and text with quoted values and digits
// set aside.  Two problems of one kind differ only in what they quote.
std::string problem_kind(const InputProblem& p);

// The markers of a table by status, analysed (a LOD score) or not:
//   "25 markers: 23 analysed (23 ok), 2 not analysed (1 mendel-error, 1 skipped)".
std::string status_summary(const std::vector<Row>& rows);

// A LOD score for people: three decimals, a score that rounds to zero
// written 0.000 whatever its sign; one too large for three decimals (a
// damaged table) in the shortest form that reads back.
std::string lod_text(double lod, int decimals = 3);

// The rows with a LOD score, highest first (ties in table order), at most n.
std::vector<const Row*> top_markers(const std::vector<Row>& rows, std::size_t n);

// "D1S07 (chr 1 at 60.0) 9.243; D1S08 (chr 1 at 70.0) 3.070; ...": the n
// top LOD scores, empty when no marker has one.
std::string top_lod_text(const std::vector<Row>& rows, std::size_t n = 5);

}  // namespace mglink::scan
