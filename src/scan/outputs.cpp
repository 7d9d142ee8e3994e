/*
 * Guards the user's files against a run's writes. output_clash compares each planned output file
 * and directory with each input path, and kept_run_clash and keep_run_directory refuse to touch an
 * existing kept-run target that lacks the KEPT_RUN_MARK file. Paths are compared in the absolute,
 * normalised form that resolved() gives them. Files that both exist are also compared by identity.
 * The clash checks only read the filesystem; keep_run_directory is the one function that removes,
 * moves or writes.
 */
#include "scan/outputs.hpp"

#include <fstream>
#include <stdexcept>

namespace mglink::scan {

namespace fs = std::filesystem;

namespace {

// The path as the file it names: absolute, links and dot segments resolved
// as far as the path exists.
fs::path resolved(const fs::path& p) {
  // A failed step falls back instead of throwing: a path that cannot be made absolute keeps p, and
  // one weakly_canonical cannot resolve is only normalised lexically.
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path r = fs::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : r;
}

bool same_file(const fs::path& a, const fs::path& b) {
  // Equal resolved paths count as one file even when neither exists yet; fs::equivalent runs only
  // when both exist, and it also catches two names for one file, such as hard links.
  if (resolved(a) == resolved(b)) return true;
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec) && !ec;
}

// `p` is `dir` or lies inside it.
bool within(const fs::path& p, const fs::path& dir) {
  const fs::path rp = resolved(p), rd = resolved(dir);
  // Compares whole components, not characters: for dir /a/b, the path /a/b/c matches, but /a/bc
  // does not, because bc differs from b.
  auto d = rd.begin(), q = rp.begin();
  for (; d != rd.end(); ++d, ++q)
    if (q == rp.end() || *d != *q) return false;
  return true;
}

bool marked(const fs::path& dir) {
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link to a marked directory does not count
  // as marked.
  return fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_regular_file(dir / KEPT_RUN_MARK, ec);
}

}  // namespace

std::string output_clash(const Outputs& outputs, const std::vector<InputFile>& inputs) {
  for (const InputFile& in : inputs) {
    for (const fs::path& out : outputs.files)
      if (same_file(out, in.path))
        return out.string() + ", which it writes, is the " + in.role + " " + in.path.string() +
               "; nothing written: give the output another place";
    for (const fs::path& dir : outputs.directories)
      if (within(in.path, dir))
        return "the " + in.role + " " + in.path.string() + " lies in " + dir.string() +
               ", a directory it writes; nothing written: give the output another place";
  }
  return "";
}

std::string kept_run_clash(const std::vector<fs::path>& targets) {
  for (const fs::path& t : targets) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(t, ec);
    if (!fs::exists(st) || marked(t)) continue;
    return "--keep-runs: " + t.string() + " exists and is not a run directory mglink-scan wrote (it has no " +
           KEPT_RUN_MARK + "); it is left as it is: give --keep-runs an empty or new directory";
  }
  return "";
}

void keep_run_directory(const fs::path& from, const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(target, ec))) {
    if (!marked(target))
      throw std::runtime_error("cannot keep the run directory " + target.string() +
                               ": something that mglink-scan did not write is there");
    // Removal happens only after the mark check, so unmarked content at the target is never
    // deleted here.
    fs::remove_all(target, ec);
  }
  // A failure here is ignored; if the parents are still missing, rename and copy fail after it and
  // the copy's error is thrown.
  fs::create_directories(target.parent_path(), ec);
  ec.clear();
  // When rename fails, for example across filesystems, a recursive copy takes its place and leaves
  // `from` where it is.
  fs::rename(from, target, ec);
  if (ec) {
    ec.clear();
    fs::copy(from, target, fs::copy_options::recursive, ec);
    if (ec) throw std::runtime_error("cannot write the run directory " + target.string() + ": " + ec.message());
  }
  std::ofstream mark(target / KEPT_RUN_MARK, std::ios::binary | std::ios::trunc);
  mark << "A marker's run directory, written by mglink-scan --keep-runs; a later scan may replace it.\n";
  if (!mark) throw std::runtime_error("cannot write " + (target / KEPT_RUN_MARK).string());
}

}  // namespace mglink::scan
