#include "search/improve.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "map/mapLlhd.h"
#include "util/threadPool.h"

namespace qorv {

namespace {

const int RestartPerMarker = 50;  // proposals without improvement before a restart
const double Decay = 0.9;

double drawFraction(sfmt_t *rng) { return gen_rand32(rng) * WordToFraction; }

void reverseStretch(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  int n = oldMap->numMarks;
  int len = randIntDecay(rng, n - 3, Decay) + 2;
  int ndx = randInt(rng, n - len + 1);
  copyMap(newMap, oldMap);
  for (int k = 0; k < len; k++) newMap->order[ndx + k] = oldMap->order[ndx + len - 1 - k];
}

int moveMarker(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  int n = oldMap->numMarks;
  int src = randInt(rng, n);
  int dist = randIntDecay(rng, n - 1, Decay);
  int dst;
  if (gen_rand32(rng) & 0x80000000U) {
    dst = src + dist;
    if (dst >= n) return 0;
  } else {
    dst = src - dist;
    if (dst < 0) return 0;
  }
  newMap->numMarks = n;
  for (int k = 0; k < n; k++) newMap->order[k] = oldMap->order[k];
  marker_t *moved = oldMap->order[src];
  for (int k = src; k < dst; k++) newMap->order[k] = oldMap->order[k + 1];
  for (int k = src; k > dst; k--) newMap->order[k] = oldMap->order[k - 1];
  newMap->order[dst] = moved;
  return 1;
}

// Metropolis test against the best map so far (not the current state).
bool acceptProposal(sfmt_t *rng, prob_t diff, double temp) {
  if (diff > 0) return true;
  return std::exp(diff / temp) > drawFraction(rng);
}

void runStage(map_t *map, map_t *curMap, map_t *newMap, double temp, sfmt_t *rng, const mapFit_t &fit) {
  // 64-bit counts: 200 proposals per marker overflow an int on very long marker lists.
  long long n = map->numMarks;
  copyMap(curMap, map);
  long long lastImprove = 0;
  for (long long j = 0; j < ProposalsPerMarker * n; j++) {
    permuteMarkers(rng, newMap, curMap);
    fit(newMap);
    if (acceptProposal(rng, newMap->logLlhd - map->logLlhd, temp)) {
      swapMaps(curMap, newMap);
      if (curMap->logLlhd > map->logLlhd) {
        copyMap(map, curMap);
        lastImprove = j;
      }
    }
    if (j >= lastImprove + RestartPerMarker * n) {
      copyMap(curMap, map);
      lastImprove = j;
    }
  }
}

// Proposals a parallel stage keeps drawn ahead of its decisions, per thread.
// One per thread leaves a thread that finished out of turn idle until the
// oldest proposal is decided, and on a busy machine the thread fitting it
// may lose its core for a while. Few of those drawn ahead are fitted in
// vain: a proposal found accepted drops only the fits already running
// behind it. In bench/searchBench.cpp on a loaded machine, four per thread
// ran faster than two and no slower than six, with as many fits made.
const int WindowPerThread = 4;

enum slotState_t { SlotEmpty, SlotDrawn, SlotFitting, SlotFitted };

// A map a proposal is drawn from, or the best map it is judged against:
// the stage's current or best map, or the buffer of a proposal fitted ahead
// and found accepted.
const int RefCurrent = -1, RefBest = -2;

// One proposal of the speculation window.
struct slot_t {
  int buffer = -1;  // the proposal's map
  slotState_t state = SlotEmpty;
  uint64_t ticket = 0;  // tells a fit of this proposal from one of a proposal dropped from its slot
  sfmt_t afterPermute;  // the generator right after its permutation
  double draw = 0;      // the acceptance word drawn next
  bool accepted = false;
  // The search as it stands before this proposal, given that the earlier
  // proposals of the window go the way the window assumes.
  int bestRef = RefBest;
  prob_t bestLlhd = 0;
  long long lastImprove = 0;
};

// A parallel stage: runStage with its next proposals fitted by every thread
// of the call while they are decided in the serial order.
//
// Each proposal of the serial run is drawn from the current map, which
// changes only when a proposal is accepted or the stage restarts from the
// best map, and the acceptance test draws a word only when the proposal is
// not better than the best. So the next proposals can be drawn in the serial
// sequence of draws (permutation, acceptance word, next permutation) by
// assuming how each earlier one goes: a proposal not fitted yet is assumed
// rejected (nearly all are), and a fitted one goes as its fit says, judged
// against the best map that the assumptions before it give. A window of
// them is kept drawn ahead; any thread takes the oldest one not yet taken
// and fits it. A fitted proposal found accepted drops the proposals drawn
// behind it, which assumed it rejected (those being fitted finish unused and
// their threads free their buffers), and the window is drawn again from the
// state after it: the generator as the serial run leaves it there, its map
// as the current one. A fitted proposal found rejected changes nothing.
// Proposals fitted at the front of the window are decided for good, in
// order; their assumptions then held, so they go as found.
//
// No thread waits for a batch to end or for the proposals before an accepted
// one, and maps, values and generator state are those of runStage whatever
// the number of threads. Everything but the fits runs under the mutex, on
// whichever thread gets there: drawing and deciding take microseconds, a
// fit milliseconds.
class parallelStage_t {
 public:
  parallelStage_t(map_t *map, map_t *curMap, double temp, sfmt_t *rng, int numThreads,
                  std::vector<map_t> *buffers, const threadFit_t &fit, const std::function<void()> &decided)
      : map_(map),
        curMap_(curMap),
        temp_(temp),
        rng_(rng),
        fit_(fit),
        onDecided_(decided),
        buffers_(*buffers),
        n_(map->numMarks),
        total_(ProposalsPerMarker * n_),
        window_((long long)buffers->size() - numThreads),
        slots_((size_t)window_) {
    copyMap(curMap, map);
    aheadBestLlhd_ = map->logLlhd;
    for (int b = 0; b < (int)buffers->size(); b++) free_.push_back(b);
  }

  // Fills the window before the threads start.
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    draw();
  }

  // The loop of one thread (worker: its fit's workspace) until every
  // proposal of the stage is decided or a fit failed.
  void work(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (decided_ == total_ || error_) return;
      if (taken_ == drawn_) {
        // Every proposal drawn is being fitted by others, who draw more
        // when they finish.
        changed_.wait(lock);
        continue;
      }
      long long p = taken_++;
      slot_t &slot = slotOf(p);
      slot.state = SlotFitting;
      int buffer = slot.buffer;
      uint64_t ticket = slot.ticket;
      lock.unlock();
      std::exception_ptr failure;
      try {
        fit_(&buffers_[buffer], worker);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure) {
        if (!error_) error_ = failure;
      } else if (slot.ticket == ticket && slot.state == SlotFitting) {
        slot.state = SlotFitted;
        judge(p);
        decide();
      } else {
        free_.push_back(buffer);  // dropped behind an accepted proposal while it was fitted
      }
      draw();
      changed_.notify_all();
    }
  }

  // The first failure of a fit, rethrown once every thread has left.
  void rethrowFailure() {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  slot_t &slotOf(long long p) { return slots_[p % window_]; }
  map_t *mapOf(int ref) {
    if (ref == RefCurrent) return curMap_;
    if (ref == RefBest) return map_;
    return &buffers_[ref];
  }

  // Draws proposals behind the last one drawn, each assumed rejected,
  // until the window is full or the stage has no more.
  void draw() {
    while (drawn_ < total_ && drawn_ < decided_ + window_ && !free_.empty()) {
      long long p = drawn_++;
      slot_t &slot = slotOf(p);
      slot.buffer = free_.back();
      free_.pop_back();
      slot.ticket = ++tickets_;
      slot.state = SlotDrawn;
      slot.bestRef = aheadBest_;
      slot.bestLlhd = aheadBestLlhd_;
      slot.lastImprove = aheadImprove_;
      permuteMarkers(rng_, &buffers_[slot.buffer], mapOf(aheadFrom_));
      slot.afterPermute = *rng_;
      slot.draw = drawFraction(rng_);
      restartAhead(p);
    }
  }

  // The restart of the serial run after proposal p, ahead of the decisions.
  void restartAhead(long long p) {
    if (p >= aheadImprove_ + RestartPerMarker * n_) {
      aheadFrom_ = aheadBest_;
      aheadImprove_ = p;
    }
  }

  // Judges the proposal p just fitted under the assumptions of its slot; an
  // accepted one replaces what was drawn behind it.
  void judge(long long p) {
    slot_t &slot = slotOf(p);
    map_t *proposal = &buffers_[slot.buffer];
    prob_t diff = proposal->logLlhd - slot.bestLlhd;
    slot.accepted = diff > 0 || std::exp(diff / temp_) > slot.draw;
    if (!slot.accepted) return;
    for (long long q = p + 1; q < drawn_; q++) dropSlot(&slotOf(q));
    drawn_ = taken_ = p + 1;
    *rng_ = slot.afterPermute;
    if (diff <= 0) gen_rand32(rng_);  // the acceptance word
    aheadFrom_ = slot.buffer;
    if (proposal->logLlhd > slot.bestLlhd) {
      aheadBest_ = slot.buffer;
      aheadBestLlhd_ = proposal->logLlhd;
      aheadImprove_ = p;
    } else {
      aheadBest_ = slot.bestRef;
      aheadBestLlhd_ = slot.bestLlhd;
      aheadImprove_ = slot.lastImprove;
    }
    restartAhead(p);
  }

  void dropSlot(slot_t *slot) {
    if (slot->state != SlotFitting) free_.push_back(slot->buffer);  // else its thread frees it
    slot->state = SlotEmpty;
  }

  // Decides the fitted proposals at the front of the window for good, in
  // order, as the serial run does.
  void decide() {
    while (decided_ < drawn_ && slotOf(decided_).state == SlotFitted) {
      long long j = decided_++;
      slot_t &slot = slotOf(j);
      if (slot.accepted) {
        // A copy, not a swap: the window may still draw from this buffer.
        copyMap(curMap_, &buffers_[slot.buffer]);
        if (curMap_->logLlhd > map_->logLlhd) {
          copyMap(map_, curMap_);
          lastImprove_ = j;
        }
      }
      if (j >= lastImprove_ + RestartPerMarker * n_) {
        copyMap(curMap_, map_);
        lastImprove_ = j;
      }
      release(slot.buffer);
      slot.state = SlotEmpty;
      if (onDecided_) onDecided_();
    }
  }

  // Frees the buffer of a decided proposal. The window may still refer to
  // it when it was accepted: as the map to draw from, which is now the
  // current map, or as the best, which is now the best.
  void release(int buffer) {
    if (aheadFrom_ == buffer) aheadFrom_ = RefCurrent;
    if (aheadBest_ == buffer) aheadBest_ = RefBest;
    for (long long q = decided_; q < drawn_; q++)
      if (slotOf(q).bestRef == buffer) slotOf(q).bestRef = RefBest;
    free_.push_back(buffer);
  }

  map_t *const map_, *const curMap_;
  const double temp_;
  sfmt_t *const rng_;  // the generator as the window's assumptions leave it
  const threadFit_t &fit_;
  const std::function<void()> &onDecided_;
  std::vector<map_t> &buffers_;
  const long long n_, total_;
  const long long window_;
  std::vector<slot_t> slots_;  // proposal p in slots_[p % window_]
  std::vector<int> free_;      // buffers holding no proposal of the window and no running fit
  uint64_t tickets_ = 0;

  // The serial run: proposals decided so far, and its last improvement or restart.
  long long decided_ = 0, lastImprove_ = 0;
  // The window: proposals drawn, and taken by a thread, so far; the search
  // as the assumptions leave it after the last one drawn.
  long long drawn_ = 0, taken_ = 0;
  int aheadFrom_ = RefCurrent, aheadBest_ = RefBest;
  prob_t aheadBestLlhd_ = 0;
  long long aheadImprove_ = 0;

  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

void runStageParallel(map_t *map, map_t *curMap, double temp, sfmt_t *rng, int numThreads,
                      std::vector<map_t> *buffers, const threadFit_t &fit,
                      const std::function<void()> &decided) {
  parallelStage_t stage(map, curMap, temp, rng, numThreads, buffers, fit, decided);
  stage.start();
  parallelForWorkers(numThreads, numThreads, [&stage](int64_t, int worker) { stage.work(worker); });
  stage.rethrowFailure();
}

}  // namespace

void initRand(sfmt_t *rng) { init_gen_rand(rng, static_cast<uint32_t>(std::time(nullptr))); }

int randInt(sfmt_t *rng, int limit) {
  if (limit < 1) limit = 1;  // no division by zero on a bad limit
  uint32_t q = 0x80000000U / static_cast<uint32_t>(limit);
  uint32_t threshold = static_cast<uint32_t>(limit) * q;
  uint32_t r;
  do r = gen_rand32(rng) >> 1;
  while (r >= threshold);
  return static_cast<int>(r / q);
}

int randIntDecay(sfmt_t *rng, int limit, double decay) {
  if (decay == 1) return randInt(rng, limit);
  if (limit <= 1) {
    gen_rand32(rng);
    return 0;
  }
  double d = decay;
  for (int i = 1; i < limit; i++) d *= decay;
  double u = drawFraction(rng);
  double p = 1 - u / (1 - d);
  if (p >= decay) return 0;
  for (int i = 1;; i++) {
    if (i == limit - 1) return limit - 1;
    p /= decay;
    if (p >= decay) return i;
  }
}

int tryPermuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  if (drawFraction(rng) < 0.5) {
    reverseStretch(rng, newMap, oldMap);
    return 1;
  }
  return moveMarker(rng, newMap, oldMap);
}

void permuteMarkers(sfmt_t *rng, map_t *newMap, const map_t *oldMap) {
  while (!tryPermuteMarkers(rng, newMap, oldMap)) {
  }
}

void improveMapWith(map_t *map, sfmt_t *rng, const mapFit_t &fit) {
  if (map->numMarks <= UnsearchedMarks) return;
  map_t curMap, newMap;
  allocSimilarMap(&curMap, map);
  allocSimilarMap(&newMap, map);
  for (double temp : ImproveTemps) runStage(map, &curMap, &newMap, temp, rng, fit);
  freeMap(&curMap);
  freeMap(&newMap);
}

void improveMapParallel(map_t *map, sfmt_t *rng, int numThreads, const threadFit_t &fit,
                        const std::function<void()> &decided) {
  if (map->numMarks <= UnsearchedMarks) return;
  if (numThreads <= 1) {
    improveMapWith(map, rng, [&fit, &decided](map_t *m) {
      fit(m, 0);
      if (decided) decided();
    });
    return;
  }
  map_t curMap;
  allocSimilarMap(&curMap, map);
  // The window's proposals, and those of threads still fitting a dropped one.
  std::vector<map_t> buffers(WindowPerThread * numThreads + numThreads);
  for (map_t &m : buffers) allocSimilarMap(&m, map);
  auto release = [&]() {
    for (map_t &m : buffers) freeMap(&m);
    freeMap(&curMap);
  };
  try {
    for (double temp : ImproveTemps)
      runStageParallel(map, &curMap, temp, rng, numThreads, &buffers, fit, decided);
  } catch (...) {
    release();  // a fit failed (it is rethrown to the caller, as the serial run's would be)
    throw;
  }
  release();
}

int improveThreadsFor(int numThreads, int numMarks, int numInds) {
  // Cells (markers x individuals) of the smallest fit shared: a fit of 4
  // markers x 12 takes microseconds, less than waking a thread on a busy
  // machine, while 7 x 150 takes a tenth of a millisecond, enough for the
  // window of proposals to keep every thread fitting (a whole run of a small
  // outbred family gains about 5x idle and stays faster than one thread
  // beside as many busy processes as cores).
  const double MinCells = 1024;
  double cells = (double)std::max(numMarks, 0) * std::max(numInds, 0);
  return cells >= MinCells ? std::max(1, numThreads) : 1;
}

void improveMap(map_t *map) {
  if (map->numMarks <= UnsearchedMarks) return;
  sfmt_t rng;
  initRand(&rng);
  improveMapWith(map, &rng, computeMapLlhd);
}

}  // namespace qorv
