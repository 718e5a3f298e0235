// The progress display: drawn on stderr when it is a terminal, never when it
// is not, and never with --quiet.
#include <gtest/gtest.h>
#include <pty.h>

#include <cmath>

#include "cliTestUtil.h"
#include "progress.h"

namespace qorv::test {
namespace {

// Runs qorv with stderr on a pseudo-terminal and returns what appeared there.
std::string stderrOnTerminal(const std::vector<std::string> &args, int *status) {
  int master = -1, slave = -1;
  *status = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid = spawnProgram(QORV_CLI_PROGRAM, args, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string text;
  if (pid >= 0) {
    char buf[4096];
    ssize_t got;
    // Once the program has ended and closed the terminal, reading fails.
    while ((got = read(master, buf, sizeof buf)) > 0) text.append(buf, got);
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) *status = WEXITSTATUS(wstatus);
  }
  close(master);
  return text;
}

TEST(CliProgress, DrawnOnATerminalOnlyAndNotWhenQuiet) {
  TempDir dir;
  std::string outbred = exampleFile("sim-outbred.txt"), intercross = exampleFile("sim-intercross.txt");
  struct step_t {
    std::vector<std::string> args;
    std::string label, finished;
  };
  const std::vector<step_t> steps = {
      {{"twopoint", outbred, "-o", dir.file("p.tsv")}, "two-point", "100%"},
      {{"phase", outbred, "-o", dir.file("ph.txt")}, "phasing", "done"},
      {{"map", intercross, "--markers", "f06,f16,f03,f05", "-o", dir.file("r.tsv")}, "building", "100%"},
      // One line for the mapping stage, counting the groups, ended with their number.
      {{"run", intercross, "-d", dir.file("run")},
       "mapping  group 3 of 3: LG3 improving",
       "3 linkage groups"},
  };
  for (const step_t &step : steps) {
    SCOPED_TRACE(step.label);
    int status;
    std::string shown = stderrOnTerminal(step.args, &status);
    EXPECT_EQ(status, 0) << shown;
    EXPECT_NE(shown.find(step.label), std::string::npos) << shown;
    EXPECT_NE(shown.find(step.finished), std::string::npos) << shown;

    std::vector<std::string> quiet = step.args;
    quiet.push_back("--quiet");
    EXPECT_EQ(stderrOnTerminal(quiet, &status), "");
    EXPECT_EQ(status, 0);

    runResult_t piped = runQorv(step.args);  // stderr into a file
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
  }
}

TEST(CliProgress, EstimateOnlyOnceThereIsEnoughToGoBy) {
  struct case_t {
    double elapsed, fraction, left;
  };
  const case_t cases[] = {
      {10, 0.25, 30},  // the rest at the same pace
      {4, 0.5, 4},
      {90, 1.0, 0},
      {0.5, 0.5, -1},  // too early
      {30, 0.01, -1},  // too little done
      {30, std::nan(""), -1},
  };
  for (const case_t &c : cases) {
    SCOPED_TRACE(std::to_string(c.elapsed) + "s, " + std::to_string(c.fraction));
    EXPECT_DOUBLE_EQ(cli::progressRemaining(c.elapsed, c.fraction), c.left);
  }
  EXPECT_EQ(cli::durationText(4.25), "4.2s");
  EXPECT_EQ(cli::durationText(187), "3m 07s");
  EXPECT_EQ(cli::durationText(3725), "1h 02m");
}

TEST(CliProgress, LineShowsGroupBarElapsedAndEstimate) {
  std::string step = cli::groupStep(3, 18, "LG3 building");
  EXPECT_EQ(step, "group 3 of 18: LG3 building");
  std::string line = cli::progressLine("mapping", step, cli::ProgressCountable, 0.25, 75, 20, 0);
  EXPECT_EQ(
      line,
      "mapping  group 3 of 18: LG3 building  [######..................]  25%  1m 15s  about 1m 00s left");
  // No estimate yet at the start of a step, and none for a heartbeat, whose frames turn.
  EXPECT_EQ(cli::progressLine("two-point", "", cli::ProgressCountable, 0.001, 3, 3, 0).find("left"),
            std::string::npos);
  std::string beat0 = cli::progressLine("phasing", "", cli::ProgressHeartbeat, 0, 12, 12, 0);
  std::string beat1 = cli::progressLine("phasing", "", cli::ProgressHeartbeat, 0, 12, 12, 1);
  EXPECT_NE(beat0, beat1);
  EXPECT_NE(beat0.find("12.0s"), std::string::npos) << beat0;
  EXPECT_EQ(beat0.find('%'), std::string::npos) << beat0;
}

}  // namespace
}  // namespace qorv::test
