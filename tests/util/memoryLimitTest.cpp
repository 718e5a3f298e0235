// Reading the memory available to the process: the parsers of /proc and
// cgroup files, and the choice of the smallest limit.
#include <gtest/gtest.h>

#include "util/memoryLimit.h"

namespace qorv {
namespace {

TEST(MemoryLimit, ParsesMemAvailable) {
  const struct {
    std::string text;
    uint64_t bytes;
  } cases[] = {
      {"MemTotal:       16318412 kB\nMemFree:         1183284 kB\nMemAvailable:    9120000 kB\n",
       9120000ull * 1024},
      {"MemAvailable: 0 kB\n", 0},
      {"MemTotal: 100 kB\nMemFree: 50 kB\n", 0},  // an old kernel without the line
      {"XMemAvailable: 5 kB\n", 0},               // only a whole key counts
      {"MemAvailable:   junk\n", 0},
      {"", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(parseMemAvailable(c.text), c.bytes) << c.text;
}

TEST(MemoryLimit, ParsesCgroupLimits) {
  const struct {
    std::string text;
    uint64_t bytes;
  } cases[] = {
      {"4294967296\n", 4294967296ull},
      {"max\n", 0},                      // v2 without a limit
      {"9223372036854771712\n", 0},      // v1 without a limit
      {"99999999999999999999999\n", 0},  // beyond 64 bits
      {"", 0},                           // not readable
      {"-1\n", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(parseCgroupLimit(c.text), c.bytes) << c.text;
}

TEST(MemoryLimit, FindsTheCgroupV2Path) {
  EXPECT_EQ(parseCgroupPath("0::/user.slice/user-1000.slice/session-2.scope\n"),
            "/user.slice/user-1000.slice/session-2.scope");
  EXPECT_EQ(parseCgroupPath("12:memory:/docker/abc\n11:cpu:/docker/abc\n"), "");  // v1 only
  EXPECT_EQ(parseCgroupPath("1:name=systemd:/x\n0::/\n"), "/");
  EXPECT_EQ(parseCgroupPath(""), "");
}

TEST(MemoryLimit, TheSmallestKnownLimitHolds) {
  memoryLimits_t limits;
  EXPECT_EQ(smallestLimit(limits), 0u);  // nothing known: no refusal
  limits.physical = 64ull << 30;
  limits.available = 20ull << 30;
  EXPECT_EQ(smallestLimit(limits), 20ull << 30);
  limits.cgroup = 2ull << 30;
  EXPECT_EQ(smallestLimit(limits), 2ull << 30);
  limits.addressSpace = 1ull << 30;
  EXPECT_EQ(smallestLimit(limits), 1ull << 30);
}

TEST(MemoryLimit, RefusesWhatCannotFit) {
  EXPECT_TRUE(fitsInMemory(1 << 20, "a megabyte"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(fitsInMemory(uint64_t(1) << 62, "the whole thing"));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("Error: the whole thing needs 4611686018.4 GB, but only ", 0), 0u) << err;
  EXPECT_NE(err.find(" GB of memory are available\n"), std::string::npos) << err;
  EXPECT_EQ(gigabytes(1500000000), "1.5");
  EXPECT_EQ(gigabytes(250000000), "0.25");
}

}  // namespace
}  // namespace qorv
