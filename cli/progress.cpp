#include "progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace qorv::cli {

namespace {

const int BarWidth = 30;
const auto RedrawEvery = std::chrono::milliseconds(50);
const auto SpinEvery = std::chrono::milliseconds(100);

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void drawBar(const progress_t *bar, int permille, bool done) {
  char cells[BarWidth + 1];
  int full = permille * BarWidth / 1000;
  for (int i = 0; i < BarWidth; i++) cells[i] = i < full ? '#' : '.';
  cells[BarWidth] = '\0';
  fprintf(stderr, "\r%-20s [%s] %3d%% %6.1fs", bar->label.c_str(), cells, permille / 10,
          secondsSince(bar->start));
  fputs(done ? "\n" : "", stderr);
  fflush(stderr);
}

void drawSpinner(const spinner_t *spin, int step, bool done) {
  // A short block bouncing between the ends of the bar.
  char cells[BarWidth + 1];
  int span = BarWidth - 3, pos = step % (2 * span);
  if (pos > span) pos = 2 * span - pos;
  for (int i = 0; i < BarWidth; i++) cells[i] = done || (i >= pos && i < pos + 3) ? '#' : '.';
  cells[BarWidth] = '\0';
  fprintf(stderr, "\r%-20s [%s] %s %6.1fs", spin->label.c_str(), cells, done ? "done" : "    ",
          secondsSince(spin->start));
  fputs(done ? "\n" : "", stderr);
  fflush(stderr);
}

void spinLoop(spinner_t *spin) {
  std::unique_lock<std::mutex> guard(spin->lock);
  for (int step = 0; !spin->stopping; step++) {
    drawSpinner(spin, step, false);
    spin->wake.wait_for(guard, SpinEvery, [spin] { return spin->stopping; });
  }
}

}  // namespace

bool progressWanted(bool quiet) { return !quiet && isatty(fileno(stderr)); }

void progressBegin(progress_t *bar, const std::string &label, bool enabled) {
  bar->enabled = enabled;
  bar->label = label;
  bar->shownPermille = -1;
  bar->start = std::chrono::steady_clock::now();
  bar->lastDraw = bar->start - RedrawEvery;
  progressUpdate(bar, 0);
}

void progressUpdate(progress_t *bar, double fraction) {
  if (!bar->enabled) return;
  int permille = static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000);
  auto now = std::chrono::steady_clock::now();
  if (permille == bar->shownPermille || now - bar->lastDraw < RedrawEvery) return;
  bar->shownPermille = permille;
  bar->lastDraw = now;
  drawBar(bar, permille, false);
}

void progressEnd(progress_t *bar) {
  if (!bar->enabled) return;
  drawBar(bar, 1000, true);
  bar->enabled = false;
}

void spinnerStart(spinner_t *spin, const std::string &label, bool enabled) {
  if (!enabled || spin->drawer.joinable()) return;
  spin->label = label;
  spin->start = std::chrono::steady_clock::now();
  spin->stopping = false;
  spin->drawer = std::thread(spinLoop, spin);
}

void spinnerStop(spinner_t *spin) {
  if (!spin->drawer.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(spin->lock);
    spin->stopping = true;
  }
  spin->wake.notify_all();
  spin->drawer.join();
  drawSpinner(spin, 0, true);
}

spinner_t::~spinner_t() {
  if (!drawer.joinable()) return;
  {
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
  }
  wake.notify_all();
  drawer.join();
}

}  // namespace qorv::cli
