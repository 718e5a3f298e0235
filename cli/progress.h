// Progress display on stderr for the long stages (two-point matrix, phasing,
// mapping the groups). Each stage is one line, redrawn in place: its label,
// the current step ("group 3 of 18: LG3 building"), and either a bar with the
// share done, the elapsed time and an estimate of the time left (countable
// work) or a heartbeat with the elapsed time (work whose size is unknown).
// A thread of the display redraws the line a few times a second, so a long
// step whose work reports rarely still shows that it is alive. Drawn only
// when stderr is a terminal and the user did not ask for quiet; otherwise
// every call does nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace qorv::cli {

// True when a progress display should be drawn: not quiet and stderr a terminal.
bool progressWanted(bool quiet);

// Whether the work of a step can be counted (a bar and an estimate) or not
// (a heartbeat).
enum progressKind_t : int { ProgressCountable, ProgressHeartbeat };

// One stage's line. Not copyable: its drawing thread points at it.
struct progress_t {
  progress_t() = default;
  progress_t(const progress_t &) = delete;
  progress_t &operator=(const progress_t &) = delete;
  ~progress_t();

  bool enabled = false;
  std::string label, step;
  progressKind_t kind = ProgressCountable;
  double fraction = 0;
  std::chrono::steady_clock::time_point start, stepStart;
  int frame = 0;
  size_t shownWidth = 0;  // columns of the last line drawn, cleared by the next
  std::thread drawer;
  std::mutex lock;
  std::condition_variable wake;
  bool stopping = false;
};

// Starts a stage's line (drawn at once when enabled) with no step text.
void progressBegin(progress_t *bar, const std::string &label, bool enabled,
                   progressKind_t kind = ProgressCountable);
// Starts the next step of the stage on the same line: `step` is shown after
// the label, the share done starts again at 0 and the estimate from now.
void progressStep(progress_t *bar, const std::string &step, progressKind_t kind = ProgressCountable);
// Sets the share of the current step done (0..1, clamped). Safe from any one
// thread at a time; the drawing thread shows it.
void progressUpdate(progress_t *bar, double fraction);
// Ends the line: the label, `summary` (or the last step's text when empty),
// "100%" (countable) or "done", and the stage's elapsed time.
void progressEnd(progress_t *bar, const std::string &summary = "");

// Seconds left for work `fraction` done after `elapsed` seconds, assuming
// the rest goes at the same pace; negative when it cannot be told yet (too
// little done or too early to judge).
double progressRemaining(double elapsed, double fraction);
// A duration as people read it: "4.2s", "3m 07s", "1h 02m".
std::string durationText(double seconds);
// The text of one line (without the carriage return): label, step, bar or
// heartbeat frame, elapsed time and estimate.
std::string progressLine(const std::string &label, const std::string &step, progressKind_t kind,
                         double fraction, double elapsed, double stepElapsed, int frame);

// "group k of N": the step text of group k (from 1) of n, then what it is.
std::string groupStep(int k, int n, const std::string &what);

}  // namespace qorv::cli
