// How many threads the process may really run at once: the processors of its
// CPU affinity mask and its cgroup CPU quota (a container limited to two CPUs
// on a 64-core host must not start 64 threads), whichever is fewer.
#pragma once

#include <string>

namespace qorv {

// The smaller of the affinity count and the cgroup quota, at least 1. Read
// once and remembered: neither changes for a running request in practice.
int availableCpus();

// The processors a cgroup v2 `cpu.max` text ("max 100000", "200000 100000")
// allows, rounded up (a quota of 1.5 CPUs is best used by two threads); 0 when
// it sets no limit or cannot be read.
int cpusOfCpuMax(const std::string &text);

// The same for cgroup v1, from the texts of cpu.cfs_quota_us (-1: no limit)
// and cpu.cfs_period_us.
int cpusOfCfsQuota(const std::string &quotaText, const std::string &periodText);

}  // namespace qorv
