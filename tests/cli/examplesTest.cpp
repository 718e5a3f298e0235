// The simulated examples in examples/ are what the generator writes with its
// fixed seeds, byte for byte.
#include <gtest/gtest.h>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

TEST(CliExamples, GeneratorReproducesTheCommittedFiles) {
  TempDir dir;
  runResult_t res = runProgram(QORV_SIMULATE_PROGRAM, {"-d", dir.path()});
  ASSERT_EQ(res.status, 0) << res.err;
  for (const char *name :
       {"sim-outbred.txt", "sim-outbred-truth.tsv", "sim-intercross.txt", "sim-intercross-truth.tsv"}) {
    SCOPED_TRACE(name);
    std::string made = readWholeFile(dir.file(name));
    EXPECT_FALSE(made.empty());
    EXPECT_EQ(made, readWholeFile(exampleFile(name)));
  }
}

}  // namespace
}  // namespace qorv::test
