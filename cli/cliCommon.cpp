/*
 * Gives the subcommands their shared steps: loading a data set and vetting its markers, filtering
 * marker indices, declaring numeric options with range checks, and putting results on disk. A
 * command first loads a dataSet_t, whose unique pointer releases the pedigree, and the other
 * helpers borrow that pedigree. Failure comes back as false, which the caller turns into an exit
 * status. Single text outputs go through textWriter into writeOutput, while writeOutputs takes
 * several atomicFile_t objects through open, write, finish and commit.
 */
#include "cliCommon.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "progress.h"
#include "requests/dataFileCheck.h"
#include "requests/mapRequests.h"
#include "requests/markerNames.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"
#include "requests/unknownPairs.h"
#include "util/atomicFile.h"

namespace qorv::cli {

void pedDeleter_t::operator()(pedigree_t *ped) const { releasePedigree(ped); }

// The path is stored only on success, while ped is replaced as soon as the first check passes, so
// a caller must not go on using the data set after false.
bool loadDataSet(const std::string &path, dataSet_t *data) {
  if (!checkDataFileBefore(path)) return false;
  data->ped.reset(readPedigree(path.c_str()));
  if (!data->ped) {
    explainReadFailure(path);
    return false;
  }
  warnUndeclaredMarkers(path, data->ped.get());
  data->path = path;
  return true;
}

bool isOutbred(const dataSet_t &data) { return data.ped->fileType == FileOutbred; }

// Any file type other than the two cases, an unknown code included, reads as an F2 intercross, so
// a new type needs its own case here.
const char *populationName(int fileType) {
  switch (fileType) {
    case FileBackcross:
      return "backcross (BC1)";
    case FileOutbred:
      return "outbred full-sib family";
    default:
      return "intercross (F2)";
  }
}

const char *populationName(const dataSet_t &data) { return populationName(data.ped->fileType); }

bool namesAreUnique(const dataSet_t &data) {
  std::unordered_map<std::string, int> seen;
  for (int i = 0; i < data.ped->numMarks; i++) {
    // emplace leaves an existing entry alone and returns false in second, so the loop goes on only
    // while names are new. With names A, B, A it stops at index 2.
    if (seen.emplace(data.ped->markers[i].name, i).second) continue;
    fprintf(stderr, "Error: two markers of %s are named %s; a map needs unique names\n", data.path.c_str(),
            data.ped->markers[i].name.c_str());
    return false;
  }
  return true;
}

std::vector<int> dataOrder(const pedigree_t *ped) {
  std::vector<int> order;
  order.reserve(ped->numMarks);
  for (int i = 0; i < ped->numMarks; i++) order.push_back(i);
  return order;
}

bool readOrderIndices(pedigree_t *ped, const std::string &path, std::vector<int> *indices) {
  std::vector<std::string> names;
  if (!readOrderRequest(ped, path.c_str(), &names)) return false;
  return resolveMarkerNames(ped, names, NamesStrict, indices);
}

std::vector<swap_t> phaseWithProgress(pedigree_t *ped, bool progress, int threads) {
  // Phasing does not say how far it is: a heartbeat shows it is alive.
  progress_t bar;
  progressBegin(&bar, "phasing", progress, ProgressHeartbeat);
  std::vector<swap_t> swaps = phasePedigree(ped, threads);
  progressEnd(&bar);
  return swaps;
}

namespace {

// A check of an option's text in plain words: `accept` says whether the
// parsed number is allowed; `rule` completes "<name> must be ...".
CLI::Validator numberCheck(const std::string &name, const std::string &rule,
                           const std::function<bool(double)> &accept) {
  // The lambda copies name, rule and accept because the parser runs it after this call has
  // returned. An empty string accepts the text; anything else is the error message.
  return CLI::Validator(
      [name, rule, accept](std::string &text) -> std::string {
        const char *start = text.c_str();
        char *end = nullptr;
        errno = 0;
        double value = strtod(start, &end);
        // If end equals start no number was read, and a character left at end means trailing text,
        // so an empty text and "3x" both fail. strtod accepts "inf" and "nan", which isfinite
        // turns away. errno is cleared beforehand because strtod sets it only on a range error.
        bool number = end != start && *end == '\0' && errno != ERANGE && std::isfinite(value);
        if (number && accept(value)) return std::string();
        return name + " must be " + rule + ", not " + text;
      },
      "");
}

}  // namespace

// Flags the uninformative markers in a table with one slot per marker of the data set, so each
// index is tested directly and both lists keep the order of indices. The values in indices must
// lie in 0..numMarks-1.
std::vector<int> withoutUninformative(const pedigree_t *ped, const std::vector<int> &indices) {
  std::vector<int> none = uninformativeMarkers(ped);
  std::vector<char> isNone(ped->numMarks, 0);
  for (int k : none) isNone[k] = 1;
  std::vector<int> kept, left;
  for (int k : indices) (isNone[k] ? left : kept).push_back(k);
  if (left.empty()) return kept;
  const size_t Shown = 10;
  std::string names;
  // With 12 markers left out this lists ten names and the next line adds "and 2 more"; with ten or
  // fewer the list is complete.
  for (size_t i = 0; i < left.size() && i < Shown; i++) names += (i ? ", " : "") + ped->markers[left[i]].name;
  if (left.size() > Shown) names += strPrintf(" and %zu more", left.size() - Shown);
  fprintf(stderr,
          "Warning: %zu marker%s without an informative observation (typed in nobody), left out of "
          "groups and maps: %s\n",
          left.size(), left.size() == 1 ? "" : "s", names.c_str());
  return kept;
}

// The check admits whole numbers from 0 to 1000000, so a value that passes fits an int; the
// comparison with floor turns away 2.5.
void addThreadsOption(CLI::App *cmd, int *threads) {
  cmd->add_option("--threads", *threads,
                  "Threads to compute on (0: every processor this process may use); the results do not "
                  "depend on it")
      ->capture_default_str()
      ->check(numberCheck("--threads", "0 (every core) or a positive number",
                          [](double v) { return v >= 0 && v <= 1e6 && v == std::floor(v); }));
}

void addLinkOptions(CLI::App *cmd, double *lod, double *maxRf) {
  cmd->add_option("--lod", *lod, "A link needs a two-point LOD of at least this")
      ->capture_default_str()
      ->check(numberCheck("--lod", "a number of 0 or more", [](double v) { return v >= 0; }));
  cmd->add_option("--max-rf", *maxRf,
                  "A link needs a two-point recombination fraction of at most this (0 to 0.5): a pair "
                  "with more recombinants than not is never linked, whatever its LOD")
      ->capture_default_str()
      ->check(
          numberCheck("--max-rf", "a fraction from 0 to 0.5", [](double v) { return v >= 0 && v <= 0.5; }));
}

// The upper limit is 2^32 - 1, the largest 32-bit unsigned value. A double holds it exactly, so
// the comparison does not round.
void addSeedOption(CLI::App *cmd, unsigned *seed) {
  cmd->add_option("--seed", *seed,
                  "Seed of the random search that improves maps: the same data, seed and version give the "
                  "same files")
      ->capture_default_str()
      ->check(numberCheck("--seed", "a whole number from 0 to 4294967295",
                          [](double v) { return v >= 0 && v <= 4294967295.0 && v == std::floor(v); }));
}

bool writeOutput(const std::string &path, const std::function<bool(FILE *fp)> &write) {
  return writeWholeFile(path, write);
}

// Each stage runs over all the outputs before the next begins, so an early return from opening,
// writing or finishing happens before any commit. The order of the loops is what keeps the targets
// untouched until then.
bool writeOutputs(const std::vector<output_t> &outputs) {
  std::vector<std::unique_ptr<atomicFile_t>> files;
  for (const output_t &out : outputs) {
    files.push_back(std::make_unique<atomicFile_t>());
    if (!files.back()->open(out.path)) {
      reportWriteFailure(files.back()->error());
      return false;  // the destructors remove the temporaries opened so far
    }
  }
  for (size_t i = 0; i < outputs.size(); i++) {
    FILE *fp = files[i]->stream();
    // Cleared so that a value left by an earlier call is not reported as the cause; if the stream
    // failed and errno is still 0, EIO stands in. When a writer returns false on a stream without
    // an error, nothing is printed here, so the reason has to come from the writer itself.
    errno = 0;
    if (outputs[i].write(fp)) continue;
    if (ferror(fp)) reportWriteFailure(outputs[i].path + ": " + strerror(errno ? errno : EIO));
    return false;
  }
  // Every file is complete before the first one replaces its target.
  for (auto &file : files) {
    if (!file->finish()) {
      reportWriteFailure(file->error());
      return false;
    }
  }
  for (auto &file : files) {
    if (!file->commit()) {
      reportWriteFailure(file->error());
      return false;
    }
  }
  return true;
}

bool writeTextFile(const std::string &path, const std::string &text) {
  return writeOutput(path, textWriter(text));
}

std::function<bool(FILE *fp)> textWriter(const std::string &text) {
  // An empty text succeeds, because fwrite of 0 bytes returns 0, which equals size().
  return [&text](FILE *fp) { return fwrite(text.data(), 1, text.size(), fp) == text.size(); };
}

bool writeOrderFile(const std::string &path, const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += name + "\n";
  return writeTextFile(path, text);
}

// Formats twice: the first vsnprintf only measures, and it uses up args, hence the copy made
// beforehand for the second pass. A negative length, which signals a formatting error, gives an
// empty string.
std::string strPrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out(len > 0 ? len : 0, '\0');
  // The extra 1 makes room for the terminating null, which lands on the string's own terminator.
  // For "%d" with 42, len is 2 and this call writes two digits and the null.
  if (len > 0) vsnprintf(&out[0], out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

}  // namespace qorv::cli
