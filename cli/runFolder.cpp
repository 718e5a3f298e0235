/*
 * Keeps the manifest in step with the run folder on disk. prepare() loads the earlier run's names
 * into earlier_ and refuses foreign files, file() lists a name on disk before handing out its
 * path, and finish() deletes what was listed earlier but not asked for again. The calls must come
 * in that order, since file() and finish() rely on the dir_ and earlier_ that prepare() sets.
 * Until finish(), the manifest holds the names of both runs, so a run that stops halfway leaves a
 * list the next prepare() can read.
 */
#include "runFolder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <vector>

#include "util/atomicFile.h"

namespace fs = std::filesystem;

namespace qorv::cli {

namespace {

// parseManifest() compares the first line with this whole text, so changing it makes prepare()
// refuse folders written before the change.
const char ManifestHeader[] = "# files written by qorv run; a later run into this folder replaces them";

// A temporary that atomicFile_t leaves beside `name` when killed: "<name>.tmpXXXXXX".
bool isTemporaryOf(const std::string &file, const std::set<std::string> &names) {
  // The suffix is ".tmp" plus six characters, ten in all: "LG1/map.svg.tmpAb12Cd" has at = 11 and
  // size 21.
  size_t at = file.rfind(".tmp");
  return at != std::string::npos && file.size() == at + 10 && names.count(file.substr(0, at));
}

// Every regular file (and other non-folder entry) under `dir`, relative to it.
std::vector<std::string> filesUnder(const std::string &dir, std::error_code &ec) {
  std::vector<std::string> files;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Forward slashes on every platform, so that the names compare equal to those in the manifest.
    if (!it->is_directory(ec)) files.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  return files;
}

// Removes the folders from `name`'s parent up to (not including) the run folder while they are empty.
void removeEmptyParents(const fs::path &dir, const std::string &name) {
  std::error_code ec;
  // For "LG1/map.svg", p is "LG1" and then empty, which ends the loop before the run folder itself
  // is reached.
  for (fs::path p = fs::path(name).parent_path(); !p.empty(); p = p.parent_path()) {
    if (!fs::is_empty(dir / p, ec) || ec || !fs::remove(dir / p, ec)) break;
  }
}

}  // namespace

bool parseManifest(const std::string &text, std::set<std::string> *names) {
  names->clear();
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != ManifestHeader) return false;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    fs::path p(line);
    // finish() deletes listed names, so each must stay below the folder: "LG1/../../x" normalizes
    // to "../x", differs from the line and is refused.
    if (p.is_absolute() || p.lexically_normal().generic_string() != line || line.rfind("..", 0) == 0)
      return false;
    names->insert(line);
  }
  return true;
}

bool runFolder_t::prepare(const std::string &dir, bool force) {
  dir_ = dir;
  std::error_code ec;
  std::string manifest = dir + "/" + ManifestName;
  if (fs::exists(manifest, ec)) {
    std::ifstream in(manifest);
    std::stringstream text;
    text << in.rdbuf();
    if (!parseManifest(text.str(), &earlier_)) {
      fprintf(stderr, "Error: %s is not a manifest of qorv run; remove it or write into another folder\n",
              manifest.c_str());
      return false;
    }
  }
  if (fs::is_directory(dir, ec)) {
    std::vector<std::string> files = filesUnder(dir, ec);
    for (const std::string &f : files) {
      if (f == ManifestName || earlier_.count(f)) continue;
      if (isTemporaryOf(f, earlier_) || isTemporaryOf(f, {ManifestName})) {
        fs::remove(fs::path(dir) / f, ec);
        continue;
      }
      if (force) continue;
      fprintf(stderr,
              "Error: the folder %s holds files that no earlier qorv run wrote there (such as %s); "
              "choose another folder or add --force to write beside them\n",
              dir.c_str(), f.c_str());
      return false;
    }
  }
  // An existing folder makes this return false without an error, so ec is tested and not the
  // result.
  fs::create_directories(dir, ec);
  if (ec) {
    fprintf(stderr, "Error: cannot create the folder %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

bool runFolder_t::writeManifest(const std::set<std::string> &names) {
  std::string text = std::string(ManifestHeader) + "\n";
  for (const std::string &n : names) text += n + "\n";
  std::string error;
  if (writeFileAtomically(dir_ + "/" + ManifestName, text, &error)) return true;
  reportWriteFailure(error);
  return false;
}

std::string runFolder_t::file(const std::string &name) {
  // A name in either set is already in the manifest on disk, so it needs no rewrite.
  if (!written_.count(name) && !earlier_.count(name)) {
    // Listed with the earlier run's files until the run is complete.
    std::set<std::string> listed = earlier_;
    listed.insert(written_.begin(), written_.end());
    listed.insert(name);
    if (!writeManifest(listed)) return std::string();
  }
  written_.insert(name);
  return dir_ + "/" + name;
}

bool runFolder_t::finish() {
  std::error_code ec;
  for (const std::string &name : earlier_) {
    if (written_.count(name)) continue;
    fs::remove(fs::path(dir_) / name, ec);
    removeEmptyParents(dir_, name);
  }
  earlier_.clear();
  // A file listed and then taken back (a group split after it was mapped) is not the run's.
  for (auto it = written_.begin(); it != written_.end();) {
    // erase() returns the following iterator, which is why the loop header has no increment.
    it = fs::exists(fs::path(dir_) / *it, ec) ? std::next(it) : written_.erase(it);
  }
  return writeManifest(written_);
}

}  // namespace qorv::cli
