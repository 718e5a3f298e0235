// The progress display: drawn on stderr when it is a terminal, never when it
// is not, and never with --quiet.
#include <gtest/gtest.h>
#include <pty.h>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

// Runs qorv with stderr on a pseudo-terminal and returns what appeared there.
std::string stderrOnTerminal(const std::vector<std::string> &args, int *status) {
  int master = -1, slave = -1;
  *status = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  std::vector<std::string> all = {QORV_CLI_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addclose(&actions, master);
  posix_spawn_file_actions_addclose(&actions, slave);
  pid_t pid;
  int spawned = posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(slave);
  std::string text;
  if (spawned == 0) {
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

}  // namespace
}  // namespace qorv::test
