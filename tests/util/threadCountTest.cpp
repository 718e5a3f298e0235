// The cgroup quota texts as the kernel writes them, and a few it never
// should (which must read as "no limit" rather than as a wrong one).
#include <gtest/gtest.h>

#include <string>

#include "util/parallel.h"
#include "util/threadCount.h"

namespace qorv {
namespace {

// The expected count is quota over period rounded up, so "150000 100000" gives 2 and "1 100000"
// gives 1; 0 is kept for "no limit". A lone "200000" still gives 2, while a zero, a sign or
// trailing text gives 0.
TEST(ThreadCount, CpuMaxTexts) {
  struct {
    const char *text;
    int cpus;
  } cases[] = {
      {"max 100000", 0},      {"max 100000\n", 0},    {"200000 100000", 2}, {"200000 100000\n", 2},
      {"100000 100000", 1},   {"150000 100000", 2},   {"50000 100000", 1},  {"1 100000", 1},
      {"400000 50000", 8},    {"1600000 100000", 16}, {"200000", 2},        {"", 0},
      {"garbage", 0},         {"-1 100000", 0},       {"200000 0", 0},      {"0 100000", 0},
      {"200000 100000 7", 0}, {"2e5 100000", 0},      {"200000 abc", 0},
  };
  for (const auto &c : cases) EXPECT_EQ(cpusOfCpuMax(c.text), c.cpus) << '"' << c.text << '"';
}

// Here 250000 over 100000 is 2.5 and rounds up to 3. Unlike the single-text form above, an absent
// period is not filled in: "300000" with "" gives 0.
TEST(ThreadCount, CfsQuotaTexts) {
  struct {
    const char *quota, *period;
    int cpus;
  } cases[] = {
      {"-1\n", "100000\n", 0}, {"-1", "100000", 0}, {"200000", "100000", 2}, {"250000\n", "100000\n", 3},
      {"50000", "100000", 1},  {"300000", "", 0},   {"", "100000", 0},       {"300000", "0", 0},
      {"3 4", "100000", 0},    {"x", "100000", 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(cpusOfCfsQuota(c.quota, c.period), c.cpus) << '"' << c.quota << "\" / \"" << c.period << '"';
}

TEST(ThreadCount, DefaultIsAvailableCpus) {
  // The count depends on the machine, so only its lower bound and its repeatability can be
  // checked.
  int cpus = availableCpus();
  EXPECT_GE(cpus, 1);
  EXPECT_EQ(cpus, availableCpus());
  // Zero and negative requests both fall back to the available count.
  EXPECT_EQ(resolveThreads(0), cpus);
  EXPECT_EQ(resolveThreads(-3), cpus);
  EXPECT_EQ(resolveThreads(1), 1);
}

}  // namespace
}  // namespace qorv
