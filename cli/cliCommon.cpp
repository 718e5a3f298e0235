#include "cliCommon.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "progress.h"
#include "requests/mapRequests.h"
#include "requests/markerNames.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"
#include "util/atomicFile.h"

namespace qorv::cli {

void pedDeleter_t::operator()(pedigree_t *ped) const { releasePedigree(ped); }

bool loadDataSet(const std::string &path, dataSet_t *data) {
  data->ped.reset(readPedigree(path.c_str()));
  if (!data->ped) return false;
  data->path = path;
  return true;
}

bool isOutbred(const dataSet_t &data) { return data.ped->fileType == FileOutbred; }

const char *populationName(const dataSet_t &data) {
  switch (data.ped->fileType) {
    case FileBackcross:
      return "F2 backcross";
    case FileOutbred:
      return "outbred full-sib family";
    default:
      return "F2 intercross";
  }
}

bool namesAreUnique(const dataSet_t &data) {
  std::unordered_map<std::string, int> seen;
  for (int i = 0; i < data.ped->numMarks; i++) {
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
  spinner_t spin;
  spinnerStart(&spin, "phasing", progress);
  std::vector<swap_t> swaps = phasePedigree(ped, threads);
  spinnerStop(&spin);
  return swaps;
}

void addThreadsOption(CLI::App *cmd, int *threads) {
  cmd->add_option("--threads", *threads,
                  "Threads to compute on (0: every core); the results do not depend on it")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
}

bool writeOutput(const std::string &path, const std::function<bool(FILE *fp)> &write) {
  return writeWholeFile(path, write);
}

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
  return [&text](FILE *fp) { return fwrite(text.data(), 1, text.size(), fp) == text.size(); };
}

bool writeOrderFile(const std::string &path, const std::vector<std::string> &names) {
  std::string text;
  for (const std::string &name : names) text += name + "\n";
  return writeTextFile(path, text);
}

std::string strPrintf(const char *fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  va_copy(again, args);
  int len = vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out(len > 0 ? len : 0, '\0');
  if (len > 0) vsnprintf(&out[0], out.size() + 1, fmt, again);
  va_end(again);
  return out;
}

}  // namespace qorv::cli
