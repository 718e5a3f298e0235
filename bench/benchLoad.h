// The loaded mode of the benchmark programs: `--load` starts as many busy
// processes as the program may use CPUs before the benchmarks run, so that
// they measure what a user sees on a shared server, and stops them when the
// program ends, however it ends: normally, through exit(), on SIGINT, SIGTERM
// or SIGHUP, and (through the kernel's parent-death signal) when it crashes
// or is killed outright.
//
// Programs end with QORV_BENCH_MAIN() in place of BENCHMARK_MAIN().
#pragma once

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/threadCount.h"

namespace qorv::bench {

const int MaxLoad = 4096;

// The busy processes; plain storage so that a signal handler may read it.
inline pid_t loadPids[MaxLoad];
inline volatile sig_atomic_t loadCount = 0;

// Kills and reaps the busy processes (async-signal-safe: kill and waitpid).
inline void stopLoad() {
  int count = loadCount;
  loadCount = 0;
  for (int k = 0; k < count; k++) kill(loadPids[k], SIGKILL);
  for (int k = 0; k < count; k++) waitpid(loadPids[k], nullptr, 0);
}

inline void stopLoadAndReraise(int sig) {
  stopLoad();
  signal(sig, SIG_DFL);
  raise(sig);
}

// A busy process: spins until killed, and is killed by the kernel when the
// benchmark program goes away without stopping it. Only async-signal-safe
// calls after fork (the parent has threads).
[[noreturn]] inline void spinForever(pid_t parent) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, SIG_DFL);  // not the parent's handler
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);  // the parent died before prctl
  volatile unsigned long x = 0;
  for (;;) x = x + 1;
}

// Starts `count` busy processes; false (with the ones started stopped again)
// when fork fails.
inline bool startLoad(int count) {
  atexit(stopLoad);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, stopLoadAndReraise);
  pid_t self = getpid();
  for (int k = 0; k < count && k < MaxLoad; k++) {
    pid_t pid = fork();
    if (pid < 0) {
      perror("Error: cannot start a busy process");
      stopLoad();
      return false;
    }
    if (pid == 0) spinForever(self);
    loadPids[k] = pid;
    loadCount = k + 1;
  }
  return true;
}

// Takes `--load` out of the arguments; true when it was there.
inline bool takeLoadFlag(int *argc, char **argv) {
  bool found = false;
  int kept = 1;
  for (int k = 1; k < *argc; k++) {
    if (std::strcmp(argv[k], "--load") == 0)
      found = true;
    else
      argv[kept++] = argv[k];
  }
  *argc = kept;
  argv[kept] = nullptr;
  return found;
}

inline int benchMain(int argc, char **argv) {
  bool load = takeLoadFlag(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  int busy = load ? availableCpus() : 0;
  benchmark::AddCustomContext("load", std::to_string(busy) + " busy processes");
  if (load && !startLoad(busy)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stopLoad();
  return 0;
}

}  // namespace qorv::bench

#define QORV_BENCH_MAIN() \
  int main(int argc, char **argv) { return qorv::bench::benchMain(argc, argv); }
