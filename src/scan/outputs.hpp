// Nothing a user holds is lost: the files and directories a scan, a merge
// or a plot writes are checked against every input file before anything is
// written, and --keep-runs replaces only the run directories it wrote
// itself.
//
// Paths are compared as the files they name: each made absolute with its
// links and "." and ".." resolved (as far as it exists), and two existing
// files also compared as files (a hard link is the same file).  A clash is
// refused, whatever --force says: the program names both and writes
// nothing.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace mglink::scan {

// A file the program reads, with what it is to the user ("the map file
// (--map)").
struct InputFile {
  std::filesystem::path path;
  std::string role;
};

// What a run will write: whole files, and directories it fills or
// replaces (a marker's kept run directory, the scratch directory).
struct Outputs {
  std::vector<std::filesystem::path> files;
  std::vector<std::filesystem::path> directories;
};

// "" when no output is an input file, or an input file lies inside a
// directory the run writes; otherwise the message naming both:
//   "out/scan.svg, which the scan writes, is the map file (--map) study/map.txt; ..."
std::string output_clash(const Outputs& outputs, const std::vector<InputFile>& inputs);

// The file that marks a kept run directory as written by mglink-scan: only
// a directory that carries it is ever replaced.
inline constexpr const char* KEPT_RUN_MARK = ".mglink-scan-run";

// "" when each of `targets` (the kept run directories a scan may write) is
// either absent or a directory mglink-scan wrote (it carries the mark);
// otherwise the message naming the first that is neither.
std::string kept_run_clash(const std::vector<std::filesystem::path>& targets);

// Moves (or copies) the run directory `from` to `target`, replacing what
// `target` holds only when mglink-scan wrote it, and marks it.  Throws
// std::runtime_error when it cannot, leaving anything else at `target`
// as it was.
void keep_run_directory(const std::filesystem::path& from, const std::filesystem::path& target);

}  // namespace mglink::scan
