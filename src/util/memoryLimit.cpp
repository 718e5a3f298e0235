/*
 * Finds the tightest memory limit on the process and checks a request's size against it. Kernel
 * text files are read whole and handed to parsers that take plain strings, so parsing needs no
 * real /proc. Zero stands for "no limit known" throughout: a missing file reads as empty text,
 * parses to 0, and is then passed over when the minimum is taken.
 */
#include "util/memoryLimit.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace qorv {

namespace {

std::string readSmallFile(const std::string &path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A decimal count at the start of `text` after blanks; false when none.
bool parseCount(const std::string &text, size_t from, uint64_t *value) {
  size_t i = text.find_first_not_of(" \t", from);
  if (i == std::string::npos || text[i] < '0' || text[i] > '9') return false;
  uint64_t v = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
    unsigned digit = static_cast<unsigned>(text[i] - '0');
    // Tests before multiplying, so v never wraps: after 1844674407370955161 a digit 5 still fits
    // (the 64-bit maximum), while a digit 6 fails the parse.
    if (v > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    v = v * 10 + digit;
  }
  *value = v;
  return true;
}

// cgroup v1 writes "no limit" as the largest page-aligned 63-bit value.
const uint64_t UnlimitedFrom = uint64_t(1) << 62;

// The smallest memory.max of the cgroup at `path` and its ancestors: a
// parent's limit holds for its children too.
uint64_t cgroupV2Limit(std::string path) {
  uint64_t smallest = 0;
  while (true) {
    std::string folder = "/sys/fs/cgroup" + (path == "/" ? std::string() : path);
    uint64_t limit = parseCgroupLimit(readSmallFile(folder + "/memory.max"));
    if (limit && (!smallest || limit < smallest)) smallest = limit;
    // The root is read before the loop ends: "/a/b" is followed by "/a", then "/". A path without
    // a slash also becomes "/", so the walk always ends.
    if (path.empty() || path == "/") break;
    size_t slash = path.find_last_of('/');
    path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
  }
  return smallest;
}

}  // namespace

uint64_t parseMemAvailable(const std::string &meminfo) {
  const std::string key = "MemAvailable:";
  size_t at = meminfo.find(key);
  // The key counts only at the start of a line, and only its first occurrence is looked at.
  if (at == std::string::npos || (at > 0 && meminfo[at - 1] != '\n')) return 0;
  uint64_t kilobytes = 0;
  if (!parseCount(meminfo, at + key.size(), &kilobytes)) return 0;
  return kilobytes * 1024;
}

uint64_t parseCgroupLimit(const std::string &text) {
  uint64_t bytes = 0;
  if (!parseCount(text, 0, &bytes) || bytes >= UnlimitedFrom) return 0;
  return bytes;
}

std::string parseCgroupPath(const std::string &procSelfCgroup) {
  std::istringstream lines(procSelfCgroup);
  std::string line;
  while (std::getline(lines, line)) {
    // A bare "0::" is passed over, while "0::/" yields "/", so an empty result always means no
    // path was found.
    if (line.rfind("0::", 0) == 0 && line.size() > 3) return line.substr(3);
  }
  return std::string();
}

uint64_t smallestLimit(const memoryLimits_t &limits) {
  uint64_t smallest = 0;
  for (uint64_t limit : {limits.physical, limits.available, limits.cgroup, limits.addressSpace}) {
    if (limit && (!smallest || limit < smallest)) smallest = limit;
  }
  return smallest;
}

memoryLimits_t readMemoryLimits() {
  memoryLimits_t limits;
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && pageSize > 0) limits.physical = uint64_t(pages) * uint64_t(pageSize);
  limits.available = parseMemAvailable(readSmallFile("/proc/meminfo"));
  std::string path = parseCgroupPath(readSmallFile("/proc/self/cgroup"));
  limits.cgroup = path.empty() ? 0 : cgroupV2Limit(path);
  // Also reached when a v2 path exists but sets no limit.
  if (!limits.cgroup)
    limits.cgroup = parseCgroupLimit(readSmallFile("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
  struct rlimit as;
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) limits.addressSpace = as.rlim_cur;
  return limits;
}

std::string gigabytes(uint64_t bytes) {
  char text[32];
  double gb = static_cast<double>(bytes) / 1e9;
  // Units are 10^9 bytes, not 2^30. The format is chosen before rounding, so 999999999 bytes print
  // as "1.00".
  snprintf(text, sizeof text, gb < 1 ? "%.2f" : "%.1f", gb);
  return text;
}

bool fitsInMemory(uint64_t bytes, const std::string &what) {
  // Read afresh on each call, since available memory changes while the process runs.
  uint64_t limit = smallestLimit(readMemoryLimits());
  if (!limit || bytes <= limit) return true;
  fprintf(stderr, "Error: %s needs %s GB, but only %s GB of memory are available\n", what.c_str(),
          gigabytes(bytes).c_str(), gigabytes(limit).c_str());
  return false;
}

}  // namespace qorv
