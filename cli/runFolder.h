// The folder of `qorv run`: a manifest (.qorv-run) lists every file a run
// wrote, so that a later run into the same folder replaces that run as a
// whole (removing what it does not write again, such as an LG folder of a
// group that is gone) and never mistakes someone else's files for its own.
#pragma once

#include <set>
#include <string>

namespace qorv::cli {

class runFolder_t {
 public:
  // Checks the folder `dir` before a run writes into it: missing, empty or
  // holding only files of an earlier run's manifest (and temporaries a killed
  // run left beside them, which are removed). Other files refuse it unless
  // `force`, with one "Error: " line saying why. Creates the folder.
  bool prepare(const std::string &dir, bool force);

  // The path of `name` (relative, e.g. "LG1/map.svg") in the folder, listed in
  // the manifest before it is written, so a kill leaves no file unlisted.
  // Empty with an "Error: " line when the manifest cannot be updated.
  std::string file(const std::string &name);

  // After a complete run: removes the earlier run's files that this run did
  // not write (and folders they leave empty), then lists only this run's.
  bool finish();

  static constexpr const char *ManifestName = ".qorv-run";

 private:
  bool writeManifest(const std::set<std::string> &names);

  std::string dir_;
  std::set<std::string> earlier_;  // the earlier run's files
  std::set<std::string> written_;  // this run's files
};

// The names listed in a manifest's text; false when it is not one (a path
// that leaves the folder, a missing header line).
bool parseManifest(const std::string &text, std::set<std::string> *names);

}  // namespace qorv::cli
