// Helpers of the CLI tests: running the built programs, temporary folders,
// tab-separated tables, the truth files of the simulated examples.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/testUtil.h"

extern char **environ;

namespace qorv::test {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-cli-XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) ? pattern : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// What a program run left behind.
struct runResult_t {
  int status = -1;  // exit status, or -1 when it did not exit normally
  std::string out, err;
};

// Starts `program` with `args` and the file actions given; its pid, or -1.
inline pid_t spawnProgram(const std::string &program, const std::vector<std::string> &args,
                          const posix_spawn_file_actions_t *actions) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  argv.reserve(all.size() + 1);
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ) != 0) pid = -1;
  return pid;
}

// Runs `program` with `args`, stdin from /dev/null, stdout and stderr captured.
inline runResult_t runProgram(const std::string &program, const std::vector<std::string> &args) {
  TempFile outFile, errFile;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.path().c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errFile.path().c_str(), O_WRONLY | O_TRUNC, 0);
  runResult_t res;
  pid_t pid = spawnProgram(program, args, &actions);
  if (pid >= 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) res.status = WEXITSTATUS(wstatus);
  }
  posix_spawn_file_actions_destroy(&actions);
  res.out = outFile.read();
  res.err = errFile.read();
  return res;
}

inline runResult_t runQorv(const std::vector<std::string> &args) {
  return runProgram(QORV_CLI_PROGRAM, args);
}

// Runs qorv as a child with the resource limit `resource` (RLIMIT_FSIZE,
// RLIMIT_AS) set to `bytes`. SIGXFSZ is ignored, so that a write beyond a file
// size limit fails with EFBIG as on a full disk. Stdout is discarded.
inline runResult_t runQorvWithLimit(const std::vector<std::string> &args, int resource, rlim_t bytes) {
  TempFile errFile;
  std::vector<std::string> all = {QORV_CLI_PROGRAM};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  runResult_t res;
  pid_t pid = fork();
  if (pid == 0) {
    int err = open(errFile.path().c_str(), O_WRONLY | O_TRUNC);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {bytes, bytes};
    setrlimit(static_cast<__rlimit_resource_t>(resource), &limit);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) res.status = WEXITSTATUS(wstatus);
  res.err = errFile.read();
  return res;
}

inline std::string exampleFile(const std::string &name) {
  return std::string(QORV_EXAMPLES_DIR) + "/" + name;
}

// The rows of a tab-separated file, header included; empty when unreadable.
inline std::vector<std::vector<std::string>> readTsv(const std::string &path) {
  std::vector<std::vector<std::string>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

inline bool writeFile(const std::string &path, const std::string &text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out);
}

inline std::vector<std::string> readLines(const std::string &path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The result of xmllint --noout on the file: empty when well-formed, else
// xmllint's complaint.
inline std::string xmlProblems(const std::string &path) {
  std::string lint = QORV_XMLLINT_PROGRAM;
  if (lint.empty())
    return "xmllint was not found when the build was configured (scripts/bootstrap installs it)";
  runResult_t res = runProgram(lint, {"--noout", path});
  return res.status == 0 ? std::string() : "xmllint " + path + ": " + res.err;
}

// One marker of a truth file.
struct truthMarker_t {
  std::string group;
  int rank = 0;
  std::string phase;  // "{mf}" for the outbred family, empty for the intercross
};

// The truth file of a simulated example, by marker name.
inline std::map<std::string, truthMarker_t> readTruth(const std::string &path) {
  std::map<std::string, truthMarker_t> truth;
  std::vector<std::vector<std::string>> rows = readTsv(path);
  int phaseCol = -1;
  for (size_t c = 0; !rows.empty() && c < rows[0].size(); c++)
    if (rows[0][c] == "phase") phaseCol = static_cast<int>(c);
  for (size_t r = 1; r < rows.size(); r++) {
    truthMarker_t m;
    m.group = rows[r][1];
    m.rank = std::stoi(rows[r][2]);
    if (phaseCol >= 0) m.phase = rows[r][phaseCol];
    truth[rows[r][0]] = m;
  }
  return truth;
}

// The true groups as sets of marker names, by group name.
inline std::map<std::string, std::vector<std::string>> truthGroups(
    const std::map<std::string, truthMarker_t> &truth) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const auto &entry : truth) groups[entry.second.group].push_back(entry.first);
  return groups;
}

// The groups of a groups.tsv (group number, marker) as sorted name lists.
inline std::vector<std::vector<std::string>> readGroupsFile(const std::string &path) {
  std::map<std::string, std::vector<std::string>> byNumber;
  std::vector<std::vector<std::string>> rows = readTsv(path);
  for (size_t r = 1; r < rows.size(); r++) byNumber[rows[r][0]].push_back(rows[r][1]);
  std::vector<std::vector<std::string>> groups;
  for (auto &entry : byNumber) {
    std::sort(entry.second.begin(), entry.second.end());
    groups.push_back(entry.second);
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

// Empty when the groups found are exactly the true groups; else what differs.
inline std::string compareGroups(std::vector<std::vector<std::string>> found,
                                 const std::map<std::string, truthMarker_t> &truth) {
  std::vector<std::vector<std::string>> expected;
  for (auto &entry : truthGroups(truth)) {
    std::sort(entry.second.begin(), entry.second.end());
    expected.push_back(entry.second);
  }
  std::sort(expected.begin(), expected.end());
  for (auto &g : found) std::sort(g.begin(), g.end());
  std::sort(found.begin(), found.end());
  if (found == expected) return "";
  std::string msg = "groups found:";
  for (const auto &g : found) {
    msg += " {";
    for (const std::string &name : g) msg += " " + name;
    msg += " }";
  }
  return msg;
}

// Empty when the order is one whole true group, first to last or last to first.
inline std::string compareOrder(const std::vector<std::string> &order,
                                const std::map<std::string, truthMarker_t> &truth) {
  std::string msg = "order:";
  std::vector<int> ranks;
  std::string group;
  for (const std::string &name : order) {
    auto it = truth.find(name);
    if (it == truth.end()) return "unknown marker " + name;
    msg += " " + name + "=" + it->second.group + "/" + std::to_string(it->second.rank);
    if (group.empty()) group = it->second.group;
    if (it->second.group != group) return msg + " (mixes groups)";
    ranks.push_back(it->second.rank);
  }
  size_t n = ranks.size();
  if (n == 0 || n != truthGroups(truth).at(group).size()) return msg + " (not the whole group)";
  bool forward = true, backward = true;
  for (size_t i = 0; i < n; i++) {
    forward = forward && ranks[i] == static_cast<int>(i) + 1;
    backward = backward && ranks[i] == static_cast<int>(n - i);
  }
  return forward || backward ? "" : msg;
}

// Empty when the phase file (rows: marker, "{mf}") agrees with the true
// phases up to one flip per group and parent: the same parents informative,
// and the phase characters equal to the true ones everywhere in the group or
// opposite everywhere.
inline std::string comparePhases(const std::vector<std::vector<std::string>> &rows,
                                 const std::map<std::string, truthMarker_t> &truth) {
  if (rows.empty() || rows[0] != std::vector<std::string>{"Marker", "phase"}) return "bad header";
  std::map<std::string, int> flipOf;  // group and parent -> truth XOR found
  for (size_t r = 1; r < rows.size(); r++) {
    const std::string &name = rows[r][0], &found = rows[r][1];
    auto it = truth.find(name);
    if (it == truth.end()) return "unknown marker " + name;
    const std::string &want = it->second.phase;
    for (int parent = 1; parent <= 2; parent++) {
      char w = want[parent], f = found.size() == 4 ? found[parent] : '?';
      if ((w == '-') != (f == '-')) return name + ": informativeness " + found + ", truth " + want;
      if (w == '-') continue;
      std::string key = it->second.group + (parent == 1 ? " mother" : " father");
      int flip = (w != f);
      auto seen = flipOf.emplace(key, flip);
      if (seen.first->second != flip)
        return name + ": phase " + found + " against truth " + want + " in " + key;
    }
  }
  return "";
}

}  // namespace qorv::test
