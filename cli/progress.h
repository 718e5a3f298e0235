// Progress display on stderr for the long steps (two-point matrix, phasing,
// building, improving). Drawn only when stderr is a terminal and the user did
// not ask for quiet; otherwise every call does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qorv::cli {

// True when a progress display should be drawn: not quiet and stderr a terminal.
bool progressWanted(bool quiet);

// A bar for a step whose share of work done is known.
struct progress_t {
  bool enabled = false;
  std::string label;
  int shownPermille = -1;
  std::chrono::steady_clock::time_point start, lastDraw;
};

// Starts a bar (draws it at 0 when enabled).
void progressBegin(progress_t *bar, const std::string &label, bool enabled);
// Redraws the bar for `fraction` (0..1, clamped), at most every 50 ms.
void progressUpdate(progress_t *bar, double fraction);
// Draws the bar full with the elapsed time and ends its line.
void progressEnd(progress_t *bar);

// An animation for a step whose share of work done cannot be known (phasing):
// a thread of its own redraws it until spinnerStop or destruction.
struct spinner_t {
  spinner_t() = default;
  spinner_t(const spinner_t &) = delete;
  spinner_t &operator=(const spinner_t &) = delete;
  ~spinner_t();

  std::string label;
  std::chrono::steady_clock::time_point start;
  std::thread drawer;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
};

// Starts the animation when enabled.
void spinnerStart(spinner_t *spin, const std::string &label, bool enabled);
// Stops it (when running) and ends its line with the elapsed time.
void spinnerStop(spinner_t *spin);

}  // namespace qorv::cli
