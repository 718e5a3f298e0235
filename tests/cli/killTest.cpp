// A command killed at any moment while it rewrites the outputs of an earlier
// run leaves each output either as the old file or as the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <random>
#include <thread>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

using clock_t_ = std::chrono::steady_clock;

// Starts qorv with `args` (output discarded); its pid, or -1.
pid_t startQorv(const std::vector<std::string> &args) {
  // These actions take effect in the child, so the test's own descriptors stay as they are. The
  // caller has to reap the returned pid.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = spawnProgram(QORV_CLI_PROGRAM, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The arguments are templates, because the folder that replaces "@DIR" is made anew for each case.
// The earlier and later runs read different examples so that their outputs differ.
struct killCase_t {
  std::string what;
  std::vector<std::string> earlier, later;  // the earlier run and the one that is killed
  std::vector<std::string> outputs;         // "@DIR/..." paths both write
};

TEST(KillTest, EveryOutputIsTheOldFileOrTheNewOneWhole) {
  const int Kills = 30;
  std::mt19937 random(20261222);
  const std::vector<killCase_t> cases = {
      {"phase",
       {"phase", exampleFile("sim-outbred.txt"), "-q", "-o", "@DIR/ph.txt", "--write-data", "@DIR/d.txt"},
       {"phase", exampleFile("outbred.txt"), "-q", "-o", "@DIR/ph.txt", "--write-data", "@DIR/d.txt"},
       {"@DIR/ph.txt", "@DIR/d.txt"}},
      {"map --improve",
       {"map", exampleFile("backcross.txt"), "--improve", "-q", "-o", "@DIR/lg.tsv", "--chart",
        "@DIR/lg.svg"},
       {"map", exampleFile("intercross.txt"), "--improve", "-q", "-o", "@DIR/lg.tsv", "--chart",
        "@DIR/lg.svg"},
       {"@DIR/lg.tsv", "@DIR/lg.svg"}},
      {"twopoint --heatmap",
       {"twopoint", exampleFile("intercross.txt"), "-q", "-o", "@DIR/p.tsv", "--heatmap", "@DIR/h.svg"},
       {"twopoint", exampleFile("sim-intercross.txt"), "-q", "-o", "@DIR/p.tsv", "--heatmap", "@DIR/h.svg"},
       {"@DIR/p.tsv", "@DIR/h.svg"}},
  };
  for (const killCase_t &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    auto inDir = [&dir](std::vector<std::string> args) {
      // "@DIR/ph.txt" becomes the folder's path plus "/ph.txt". Searching backwards from 0 matches
      // a prefix only, so other arguments pass unchanged.
      for (std::string &a : args)
        if (a.rfind("@DIR", 0) == 0) a = dir.path() + a.substr(4);
      return args;
    };
    std::vector<std::string> outputs = inDir(c.outputs), earlier = inDir(c.earlier), later = inDir(c.later);
    // The two known contents of every output, and how long the later run takes.
    ASSERT_EQ(runQorv(earlier).status, 0);
    std::vector<std::string> oldText, newText;
    // Read now, because the later run overwrites the same paths.
    for (const std::string &out : outputs) oldText.push_back(readWholeFile(out));
    clock_t_::time_point start = clock_t_::now();
    ASSERT_EQ(runQorv(later).status, 0);
    double seconds = std::chrono::duration<double>(clock_t_::now() - start).count();
    for (size_t k = 0; k < outputs.size(); k++) {
      newText.push_back(readWholeFile(outputs[k]));
      // An empty old file would let a truncated output pass, and equal texts could not tell the
      // two runs apart.
      ASSERT_FALSE(oldText[k].empty());
      ASSERT_NE(oldText[k], newText[k]) << outputs[k];
    }

    int killed = 0;
    // For a run of 2 seconds the kills fall between 0 and 2.2 seconds, so the writes at its very
    // end can be hit too.
    std::uniform_real_distribution<double> moment(0, 1.1 * seconds);
    for (int kill = 0; kill < Kills; kill++) {
      // The last round may have left new files, so each round starts again from the old ones.
      for (size_t k = 0; k < outputs.size(); k++) ASSERT_TRUE(writeFile(outputs[k], oldText[k]));
      pid_t pid = startQorv(later);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::duration<double>(moment(random)));
      ::kill(pid, SIGKILL);
      int status = 0;
      // Until it is reaped here, an ended child keeps its pid, so the signal cannot reach another
      // process. Waiting also ensures that the child writes nothing more while the files are read.
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      killed += WIFSIGNALED(status);
      for (size_t k = 0; k < outputs.size(); k++) {
        // Each output is judged by itself: one may already be new while another is still old.
        std::string now = readWholeFile(outputs[k]);
        EXPECT_TRUE(now == oldText[k] || now == newText[k])
            << outputs[k] << " after kill " << kill << ": " << now.size() << " bytes, old "
            << oldText[k].size() << ", new " << newText[k].size();
      }
    }
    // If all 30 runs had finished first, the checks above would pass without testing an
    // interruption.
    EXPECT_GT(killed, 0) << "every run ended before its kill";
  }
}

}  // namespace
}  // namespace qorv::test
