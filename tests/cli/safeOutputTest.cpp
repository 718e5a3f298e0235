// Outputs are whole or not written: a full device, a bad second path or a file
// size limit (a full disk) fails the command and keeps the earlier files.
#include <gtest/gtest.h>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

TEST(SafeOutput, AFullDeviceFailsTheCommand) {
  const std::vector<std::vector<std::string>> cases = {
      {"phase", exampleFile("outbred.txt"), "-q", "-o", "/dev/full"},
      {"phase", exampleFile("outbred.txt"), "-q", "-o", "/dev/null", "--write-data", "/dev/full"},
      {"map", exampleFile("intercross.txt"), "-q", "-o", "/dev/full"},
      {"twopoint", exampleFile("intercross.txt"), "-q", "-o", "/dev/full"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + " " + args.back());
    runResult_t res = runQorv(args);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "Error: cannot write /dev/full: No space left on device\n");
  }
}

TEST(SafeOutput, ABadSecondPathKeepsTheFirstOutput) {
  TempDir dir;
  const std::string phases = dir.file("good.txt"), data = dir.file("data.txt");
  ASSERT_EQ(runQorv({"phase", exampleFile("outbred.txt"), "-q", "-o", phases}).status, 0);
  const std::string earlier = readWholeFile(phases);
  ASSERT_FALSE(earlier.empty());
  runResult_t res = runQorv(
      {"phase", exampleFile("outbred.txt"), "-q", "-o", phases, "--write-data", "/nonexistent/x.txt"});
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "Error: cannot write /nonexistent/x.txt: No such file or directory\n");
  EXPECT_EQ(readWholeFile(phases), earlier);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(SafeOutput, AFullDiskKeepsTheOldFilesWhole) {
  TempDir dir;
  struct diskCase_t {
    std::vector<std::string> args;
    std::vector<std::string> outputs;
    rlim_t limit;  // below the size of the last output, above the others
  };
  const std::string report = dir.file("r.tsv"), phases = dir.file("ph.txt"), data = dir.file("d.txt");
  // A backcross of 400 markers, whose streamed table of pairs (2.4 MB) goes
  // to the disk in pieces on a helper thread: the failure comes from there.
  TempDir input;
  const std::string backcross = input.file("bc.txt"), pairs = dir.file("pairs.tsv");
  std::string rows = "data type f2 backcross\n20 400\n";
  for (int i = 0; i < 400; i++) {
    rows += "m" + std::to_string(i) + " ";
    for (int k = 0; k < 20; k++) rows += (k * 31 + i / 10) % 7 < 3 ? 'A' : 'H';
    rows += "\n";
  }
  ASSERT_TRUE(writeFile(backcross, rows));
  const diskCase_t cases[] = {
      {{"map", exampleFile("intercross.txt"), "-q", "-o", report}, {report}, 100},
      {{"phase", exampleFile("sim-outbred.txt"), "-q", "-o", phases, "--write-data", data},
       {phases, data},
       1000},
      {{"twopoint", backcross, "-q", "-o", pairs}, {pairs}, 1500000},
  };
  for (const diskCase_t &c : cases) {
    SCOPED_TRACE(c.args[0]);
    for (const std::string &out : c.outputs) ASSERT_TRUE(writeFile(out, "an earlier run's output\n"));
    runResult_t res = runQorvWithLimit(c.args, RLIMIT_FSIZE, c.limit);
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "Error: cannot write " + c.outputs.back() + ": File too large\n");
    for (const std::string &out : c.outputs)
      EXPECT_EQ(readWholeFile(out), "an earlier run's output\n") << out;
    // Unlimited, the same command replaces them.
    EXPECT_EQ(runQorv(c.args).status, 0);
    EXPECT_GT(readWholeFile(c.outputs.back()).size(), c.limit);
  }
  // The outputs and the bins file of the map's build, no temporary.
  EXPECT_TRUE(std::filesystem::exists(dir.file("r.bins.tsv")));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 5);
}

}  // namespace
}  // namespace qorv::test
