#include "cliCommon.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "progress.h"
#include "requests/mapRequests.h"
#include "requests/pedRequests.h"
#include "requests/phasingRequests.h"

namespace qorv::cli {

void pedDeleter_t::operator()(pedigree_t *ped) const { releasePedigree(ped); }

namespace {

// The population named by the header of a file that the reader accepted. The
// data set keeps only the observations, which cannot tell an outbred family
// whose markers all look like an intercross from an intercross.
void readPopulation(const std::string &path, dataSet_t *data) {
  data->outbred = false;
  data->population = "F2 intercross";
  FILE *fp = fopen(path.c_str(), "r");
  if (!fp) return;
  char line[64] = "";
  if (!fgets(line, sizeof line, fp)) line[0] = '\0';
  fclose(fp);
  const char *type = line + strlen("data type ");
  if (strncmp(line, "data type ", strlen("data type ")) != 0) return;
  if (strncmp(type, "outbred", 7) == 0) {
    data->outbred = true;
    data->population = "outbred full-sib family";
  } else if (strncmp(type + 1, "2 backcross", 11) == 0) {
    data->population = "F2 backcross";
  }
}

}  // namespace

bool loadDataSet(const std::string &path, dataSet_t *data) {
  data->ped.reset(readPedigree(path.c_str()));
  if (!data->ped) return false;
  data->path = path;
  readPopulation(path, data);
  return true;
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

bool resolveNames(const pedigree_t *ped, const std::vector<std::string> &names, std::vector<int> *indices) {
  // The first marker of a name wins, as everywhere in the library.
  std::unordered_map<std::string, int> where;
  for (int i = ped->numMarks - 1; i >= 0; i--) where[ped->markers[i].name] = i;
  std::vector<bool> used(ped->numMarks, false);
  indices->clear();
  for (const std::string &name : names) {
    auto it = where.find(name);
    if (it == where.end()) {
      fprintf(stderr, "Error: the data set has no marker named %s\n", name.c_str());
      return false;
    }
    if (used[it->second]) {
      fprintf(stderr, "Error: marker %s is listed twice\n", name.c_str());
      return false;
    }
    used[it->second] = true;
    indices->push_back(it->second);
  }
  return true;
}

bool readOrderIndices(pedigree_t *ped, const std::string &path, std::vector<int> *indices) {
  std::vector<std::string> names;
  if (!readOrderRequest(ped, path.c_str(), &names)) return false;
  return resolveNames(ped, names, indices);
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
                  "Threads to compute on (0: every processor this process may use); the results do not "
                  "depend on it")
      ->capture_default_str()
      ->check(CLI::NonNegativeNumber);
}

bool checkWritable(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) {
    fprintf(stderr, "Error: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  fclose(fp);
  return true;
}

bool writeTextFile(const std::string &path, const std::string &text) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) {
    fprintf(stderr, "Error: cannot write %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), fp) == text.size();
  ok = (fclose(fp) == 0) && ok;
  if (!ok) fprintf(stderr, "Error: writing %s failed\n", path.c_str());
  return ok;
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
