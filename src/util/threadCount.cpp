#include "util/threadCount.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace qorv {

namespace {

// A whole number of microseconds: digits only, at most 18 of them (a quota
// larger than that is no limit anyone meant).
bool parseMicros(const std::string &word, long long *value) {
  if (word.empty() || word.size() > 18) return false;
  long long v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

int cpusOf(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  double cpus = std::ceil(static_cast<double>(quota) / static_cast<double>(period));
  return static_cast<int>(std::min(cpus, 1e6));
}

std::string firstLine(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::string();
  return line;
}

// The processors of the affinity mask; masks of more than 1024 CPUs need a
// larger set than cpu_set_t, so the size doubles until the call fits.
int affinityCpus() {
  for (int size = 1024; size <= (1 << 20); size *= 2) {
    cpu_set_t *set = CPU_ALLOC(size);
    if (!set) break;
    size_t bytes = CPU_ALLOC_SIZE(size);
    CPU_ZERO_S(bytes, set);
    int count = sched_getaffinity(0, bytes, set) == 0 ? CPU_COUNT_S(bytes, set) : -1;
    CPU_FREE(set);
    if (count > 0) return count;
    if (count == 0) break;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// The cgroup (v2) path of this process, "" for the root or when unknown.
std::string unifiedGroupPath() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line))
    if (line.compare(0, 3, "0::") == 0) return line.substr(3);
  return std::string();
}

// The tightest cpu.max from the process's own group up to the root of the
// hierarchy: a parent's limit binds its children too. In a container the
// group path is usually "/" and only the top file exists.
int cgroupV2Cpus() {
  const std::string root = "/sys/fs/cgroup";
  std::string group = unifiedGroupPath();
  int best = 0;
  for (;;) {
    while (group.size() > 1 && group.back() == '/') group.pop_back();
    std::string dir = group.empty() || group == "/" ? root : root + group;
    int cpus = cpusOfCpuMax(firstLine(dir + "/cpu.max"));
    if (cpus > 0) best = best > 0 ? std::min(best, cpus) : cpus;
    size_t slash = group.rfind('/');
    if (group.empty() || group == "/" || slash == std::string::npos) break;
    group = group.substr(0, std::max<size_t>(slash, 1));
  }
  return best;
}

int cgroupV1Cpus() {
  for (const char *dir : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    std::string d = dir;
    int cpus = cpusOfCfsQuota(firstLine(d + "/cpu.cfs_quota_us"), firstLine(d + "/cpu.cfs_period_us"));
    if (cpus > 0) return cpus;
  }
  return 0;
}

int measureCpus() {
  int cpus = affinityCpus();
  for (int quota : {cgroupV2Cpus(), cgroupV1Cpus()})
    if (quota > 0) cpus = std::min(cpus, quota);
  return std::max(cpus, 1);
}

}  // namespace

int cpusOfCpuMax(const std::string &text) {
  std::istringstream in(text);
  std::string quota, period, extra;
  if (!(in >> quota)) return 0;
  if (!(in >> period)) period = "100000";  // the kernel's default period
  if (in >> extra) return 0;
  long long q = 0, p = 0;
  if (quota == "max" || !parseMicros(quota, &q) || !parseMicros(period, &p)) return 0;
  return cpusOf(q, p);
}

int cpusOfCfsQuota(const std::string &quotaText, const std::string &periodText) {
  std::istringstream qin(quotaText), pin(periodText);
  std::string quota, period, extra;
  if (!(qin >> quota) || qin >> extra || !(pin >> period) || pin >> extra) return 0;
  long long q = 0, p = 0;
  if (!parseMicros(quota, &q) || !parseMicros(period, &p)) return 0;  // "-1" is no limit
  return cpusOf(q, p);
}

int availableCpus() {
  static const int cpus = measureCpus();
  return cpus;
}

}  // namespace qorv
