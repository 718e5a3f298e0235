// Data too large for the memory of the process is refused before the work
// starts, with what needs how much. The limit here is an address space limit
// on the child (RLIMIT_AS), which a sanitizer's shadow memory cannot live with.
#include <gtest/gtest.h>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif

// A backcross of `markers` markers over `inds` individuals.
std::string backcross(int markers, int inds) {
  std::string text = "data type f2 backcross\n" + std::to_string(inds) + " " + std::to_string(markers) + "\n";
  for (int m = 0; m < markers; m++) {
    text += "*m" + std::to_string(m) + " ";
    for (int i = 0; i < inds; i++) text += ((m * 7 + i * 3) % 5 < 2) ? 'A' : 'H';
    text += "\n";
  }
  return text;
}

TEST(MemoryCheck, RefusesWhatCannotFitBeforeComputing) {
  if (Sanitized) GTEST_SKIP() << "an address space limit leaves no room for the sanitizer";
  TempDir dir;
  TempFile wide(backcross(6000, 4));     // the matrix: 6000 x 5999 / 2 pairs x 16 bytes, 0.29 GB
  TempFile tall(backcross(2, 1500000));  // the EM workspace: 2 x 1.5 M x 14 doubles, 0.34 GB
  const rlim_t limit = 200u << 20;
  struct memCase_t {
    std::vector<std::string> args;
    std::string message;
  };
  const memCase_t cases[] = {
      {{"twopoint", wide.path(), "-o", dir.file("p.tsv")},
       "Error: the two-point matrix of 6000 markers needs 0.29 GB"},
      {{"groups", wide.path(), "-o", dir.file("g.tsv")},
       "Error: the two-point matrix of 6000 markers needs 0.29 GB"},
      {{"run", wide.path(), "-d", dir.file("run")},
       "Error: the two-point matrix of 6000 markers needs 0.29 GB"},
      {{"map", tall.path(), "-o", dir.file("r.tsv")},
       "Error: a map of 2 markers and 1500000 individuals needs 0.34 GB"},
  };
  for (const memCase_t &c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-q", "--threads", "1"});
    SCOPED_TRACE(args[0]);
    runResult_t res = runQorvWithLimit(args, RLIMIT_AS, limit);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err.rfind(c.message + ", but only 0.2", 0), 0u) << res.err;
    EXPECT_NE(res.err.find(" GB of memory are available\n"), std::string::npos) << res.err;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.file("p.tsv")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.tsv")));
}

}  // namespace
}  // namespace qorv::test
