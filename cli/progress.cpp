/*
 * Shows a progress line on stderr that a background thread redraws while the work runs. The
 * working code only stores a step or a fraction under the bar's lock; the drawer thread reads them
 * and formats the line. progressBegin starts the thread, and progressEnd or the destructor stops
 * it. On a bar that is not enabled, the calls in between do nothing.
 */
#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cliCommon.h"

namespace qorv::cli {

namespace {

const int BarWidth = 24;
const auto RedrawEvery = std::chrono::milliseconds(200);
// An estimate from less than this share or time swings too much to be shown.
const double EstimateFromFraction = 0.02;
const double EstimateFromSeconds = 1.0;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Draws the line over the previous one, blanking what the previous had beyond it.
void drawText(progress_t *bar, const std::string &text, bool last) {
  std::string line = "\r" + text;
  // A shorter text would leave the tail of the longer one on screen, so the difference is filled
  // with spaces.
  if (bar->shownWidth > text.size()) line += std::string(bar->shownWidth - text.size(), ' ');
  bar->shownWidth = text.size();
  if (last) line += "\n";
  fputs(line.c_str(), stderr);
  fflush(stderr);
}

// The caller must hold bar->lock, since this reads the shared fields and changes `frame` and
// `shownWidth`.
void drawNow(progress_t *bar) {
  drawText(bar,
           progressLine(bar->label, bar->step, bar->kind, bar->fraction, secondsSince(bar->start),
                        secondsSince(bar->stepStart), bar->frame++),
           false);
}

void drawLoop(progress_t *bar) {
  std::unique_lock<std::mutex> guard(bar->lock);
  while (!bar->stopping) {
    drawNow(bar);
    // Waiting releases the lock, which is when updates get in. The predicate ignores spurious
    // wakeups and ends the wait at once when a stop is requested.
    bar->wake.wait_for(guard, RedrawEvery, [bar] { return bar->stopping; });
  }
}

// Does nothing when no thread is running, so it can be called repeatedly. The lock is released
// before the join; otherwise the drawer could not take it back to see `stopping`, and both would
// wait forever.
void stopDrawer(progress_t *bar) {
  if (!bar->drawer.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(bar->lock);
    bar->stopping = true;
  }
  bar->wake.notify_all();
  bar->drawer.join();
}

}  // namespace

// The line relies on carriage returns, so it is shown only when stderr is a terminal.
bool progressWanted(bool quiet) { return !quiet && isatty(fileno(stderr)); }

double progressRemaining(double elapsed, double fraction) {
  // The negated comparisons also catch NaN; -1 means no estimate yet. Beyond that, 10 s for a
  // fraction of 0.25 gives 10 * 0.75 / 0.25 = 30 s left.
  if (!(fraction >= EstimateFromFraction) || !(elapsed >= EstimateFromSeconds)) return -1;
  if (fraction >= 1) return 0;
  return elapsed * (1 - fraction) / fraction;
}

std::string durationText(double seconds) {
  if (!(seconds >= 0)) seconds = 0;
  if (seconds < 60) return strPrintf("%.1fs", seconds);
  // Rounding comes before the split into units, so 3599.6 s becomes "1h 00m" and not "59m 60s".
  long whole = std::lround(seconds);
  if (whole < 3600) return strPrintf("%ldm %02lds", whole / 60, whole % 60);
  return strPrintf("%ldh %02ldm", whole / 3600, whole / 60 % 60);
}

std::string progressLine(const std::string &label, const std::string &step, progressKind_t kind,
                         double fraction, double elapsed, double stepElapsed, int frame) {
  std::string out = label;
  if (!step.empty()) out += "  " + step;
  if (kind == ProgressHeartbeat) {
    static const char Frames[] = {'|', '/', '-', '\\'};
    return out + strPrintf("  %c working  %s", Frames[frame % 4], durationText(elapsed).c_str());
  }
  fraction = std::clamp(fraction, 0.0, 1.0);
  // Cells and percentage are cut off, not rounded: 0.999 shows 23 of 24 cells and 99%, so a full
  // bar means the fraction has reached 1.
  int full = static_cast<int>(fraction * BarWidth);
  std::string cells(full, '#');
  cells += std::string(BarWidth - full, '.');
  out += strPrintf("  [%s] %3d%%  %s", cells.c_str(), static_cast<int>(fraction * 100),
                   durationText(elapsed).c_str());
  // The estimate uses the step's own time, because the fraction restarts with each step, while the
  // time shown covers the whole stage. The 0.5 limit also hides the -1 for unknown.
  double left = progressRemaining(stepElapsed, fraction);
  if (left >= 0.5) out += "  about " + durationText(left) + " left";
  return out;
}

std::string groupStep(int k, int n, const std::string &what) {
  return strPrintf("group %d of %d: ", k, n) + what;
}

void progressBegin(progress_t *bar, const std::string &label, bool enabled, progressKind_t kind) {
  // A bar can be begun again. The old thread has to be joined first, as assigning to a std::thread
  // that is still joinable ends the program.
  stopDrawer(bar);
  bar->enabled = enabled;
  if (!enabled) return;
  bar->label = label;
  bar->step.clear();
  bar->kind = kind;
  bar->fraction = 0;
  bar->frame = 0;
  bar->shownWidth = 0;
  bar->start = bar->stepStart = std::chrono::steady_clock::now();
  bar->stopping = false;
  // Started last: the fields above are set without the lock because no drawer is running yet.
  bar->drawer = std::thread(drawLoop, bar);
}

void progressStep(progress_t *bar, const std::string &step, progressKind_t kind) {
  if (!bar->enabled) return;
  std::lock_guard<std::mutex> guard(bar->lock);
  bar->step = step;
  bar->kind = kind;
  bar->fraction = 0;
  bar->stepStart = std::chrono::steady_clock::now();
  // Drawn at once, so that even a step shorter than the redraw interval appears.
  drawNow(bar);
}

// Only stores the value, which refers to the current step; the drawer shows it at its next redraw.
void progressUpdate(progress_t *bar, double fraction) {
  if (!bar->enabled) return;
  std::lock_guard<std::mutex> guard(bar->lock);
  bar->fraction = fraction;
}

void progressEnd(progress_t *bar, const std::string &summary) {
  if (!bar->enabled) return;
  // Once the drawer has stopped, it cannot draw over the final line, and the fields can be read
  // without the lock.
  stopDrawer(bar);
  std::string text = bar->label;
  std::string what = summary.empty() ? bar->step : summary;
  if (!what.empty()) text += "  " + what;
  text += bar->kind == ProgressCountable ? "  100%" : "  done";
  text += "  " + durationText(secondsSince(bar->start));
  drawText(bar, text, true);
  bar->enabled = false;
}

progress_t::~progress_t() {
  // A stage left early (an error) still ends its line, so what follows starts on its own.
  bool drawing = drawer.joinable();
  // Joining makes joinable() false, which is why it was read beforehand. After progressEnd there
  // is no thread left, so no extra newline is printed.
  stopDrawer(this);
  if (drawing) fputs("\n", stderr);
}

}  // namespace qorv::cli
