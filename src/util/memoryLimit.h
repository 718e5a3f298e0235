// The memory available to this process, so that a request too large for it
// is refused up front with the size it needs instead of failing with an
// allocation error (or being killed) after minutes of work.
#pragma once

#include <cstdint>
#include <string>

namespace qorv {

// The limits that apply to the process, in bytes; 0 where unknown or unlimited.
struct memoryLimits_t {
  uint64_t physical = 0;      // installed memory
  uint64_t available = 0;     // MemAvailable of /proc/meminfo: free without swapping
  uint64_t cgroup = 0;        // memory.max (v2) or memory.limit_in_bytes (v1) of the process's cgroup
  uint64_t addressSpace = 0;  // RLIMIT_AS
};

// The MemAvailable line of /proc/meminfo ("MemAvailable:  123 kB"); 0 when absent.
uint64_t parseMemAvailable(const std::string &meminfo);

// A cgroup memory limit file: a byte count, "max" or a v1 value near 2^63
// (both unlimited: 0); 0 when it is not a number.
uint64_t parseCgroupLimit(const std::string &text);

// The cgroup v2 path of the process from /proc/self/cgroup (the "0::<path>"
// line); empty when there is none.
std::string parseCgroupPath(const std::string &procSelfCgroup);

// The smallest known limit; 0 when none is known.
uint64_t smallestLimit(const memoryLimits_t &limits);

// The limits of this process, read from /proc, /sys/fs/cgroup and getrlimit.
memoryLimits_t readMemoryLimits();

// True when `bytes` fit in the memory available to the process (or nothing
// is known about it). Otherwise false with one line on stderr:
// "Error: <what> needs N GB, but only M GB of memory are available".
bool fitsInMemory(uint64_t bytes, const std::string &what);

// Bytes as gigabytes with one decimal ("12.3"), two below one ("0.25").
std::string gigabytes(uint64_t bytes);

}  // namespace qorv
