#include "search/improve.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <exception>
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
// oldest proposal is decided; two keep it fitting. About one proposal in
// twelve is accepted, and everything ahead of an accepted one is dropped.
const int WindowPerThread = 2;

enum slotState_t { SlotEmpty, SlotDrawn, SlotFitting, SlotFitted };

// One proposal of the speculation window: the buffer its map is drawn into,
// and the generator right after its permutation (the acceptance word is
// the next one).
struct slot_t {
  int buffer = -1;
  slotState_t state = SlotEmpty;
  sfmt_t afterPermute;
  double draw = 0;
};

// A parallel stage: runStage with its next proposals fitted by every thread
// of the call while they are decided in the serial order.
//
// Each proposal of the serial run is drawn from the current map, which
// changes only when a proposal is accepted or the stage restarts from the
// best map, and the acceptance test draws a word only when the proposal is
// not better than the best. So, assuming every proposal is rejected (nearly
// all are), the next ones are drawn in the serial sequence of draws:
// permutation, then acceptance word, then the next permutation from the map
// the serial run would then hold (the current one, or the best after a
// restart). A window of them is kept drawn ahead; any thread takes the
// oldest one not yet taken, fits it, then decides every fitted proposal at
// the front of the window in order under the serial rule and draws the
// window full again. At an accepted one the generator goes back to where the
// serial run stands after it, and the proposals behind it are dropped: those
// still being fitted finish unused, their buffers freed by their threads,
// while the others already fit the proposals drawn from the new state. No
// thread waits for a batch to end, and maps, values and generator state are
// those of runStage whatever the number of threads.
//
// Everything but the fits runs under the mutex, on whichever thread gets
// there: drawing and deciding take microseconds, a fit milliseconds.
class parallelStage_t {
 public:
  parallelStage_t(map_t *map, map_t *curMap, double temp, sfmt_t *rng, int numThreads,
                  std::vector<map_t> *buffers, const threadFit_t &fit)
      : map_(map),
        curMap_(curMap),
        temp_(temp),
        rng_(rng),
        fit_(fit),
        buffers_(*buffers),
        n_(map->numMarks),
        total_(ProposalsPerMarker * n_),
        window_((long long)buffers->size() - numThreads),
        slots_((size_t)window_) {
    copyMap(curMap, map);
    from_ = curMap;
    for (int b = 0; b < (int)buffers->size(); b++) free_.push_back(b);
  }

  // The loop of one thread (worker: its fit's workspace) until every
  // proposal of the stage is decided or a fit failed.
  void work(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (decided_ == total_ || error_) return;
      if (taken_ == drawn_) {
        // All drawn proposals are being fitted by others, who will decide
        // or draw more when they finish.
        changed_.wait(lock);
        continue;
      }
      long long p = taken_++;
      slot_t &slot = slotOf(p);
      slot.state = SlotFitting;
      int buffer = slot.buffer;
      uint64_t epoch = epoch_;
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
      } else if (epoch == epoch_) {
        slot.state = SlotFitted;
        decide();
        draw();
      } else {
        free_.push_back(buffer);  // dropped behind an accepted proposal while it was fitted
        draw();
      }
      changed_.notify_all();
    }
  }

  // The first failure of a fit, rethrown once every thread has left.
  void rethrowFailure() {
    if (error_) std::rethrow_exception(error_);
  }

  // Fills the window before the threads start.
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    draw();
  }

 private:
  slot_t &slotOf(long long p) { return slots_[p % window_]; }

  // Draws proposals behind the last one drawn, as if all were rejected,
  // until the window is full or the stage has no more.
  void draw() {
    while (drawn_ < total_ && drawn_ < decided_ + window_ && !free_.empty()) {
      slot_t &slot = slotOf(drawn_);
      slot.buffer = free_.back();
      free_.pop_back();
      permuteMarkers(rng_, &buffers_[slot.buffer], from_);
      slot.afterPermute = *rng_;
      slot.draw = drawFraction(rng_);
      slot.state = SlotDrawn;
      if (drawn_ >= speculativeImprove_ + RestartPerMarker * n_) {
        from_ = map_;
        speculativeImprove_ = drawn_;
      }
      drawn_++;
    }
  }

  // Decides the fitted proposals at the front of the window, in order.
  void decide() {
    while (decided_ < total_ && slotOf(decided_).state == SlotFitted) {
      long long j = decided_++;
      slot_t &slot = slotOf(j);
      map_t *proposal = &buffers_[slot.buffer];
      prob_t diff = proposal->logLlhd - map_->logLlhd;
      bool accepted = diff > 0 || std::exp(diff / temp_) > slot.draw;
      if (accepted) {
        *rng_ = slot.afterPermute;
        if (diff <= 0) gen_rand32(rng_);  // the acceptance word
        swapMaps(curMap_, proposal);
        if (curMap_->logLlhd > map_->logLlhd) {
          copyMap(map_, curMap_);
          lastImprove_ = j;
        }
      }
      free_.push_back(slot.buffer);
      slot.state = SlotEmpty;
      if (j >= lastImprove_ + RestartPerMarker * n_) {
        copyMap(curMap_, map_);
        lastImprove_ = j;
      }
      if (accepted) dropSpeculation();
    }
  }

  // Forgets the proposals behind the one just accepted and draws afresh
  // from the serial run's state.
  void dropSpeculation() {
    epoch_++;
    for (long long p = decided_; p < drawn_; p++) {
      slot_t &slot = slotOf(p);
      if (slot.state != SlotFitting) free_.push_back(slot.buffer);  // else its thread frees it
      slot.state = SlotEmpty;
    }
    drawn_ = taken_ = decided_;
    from_ = curMap_;
    speculativeImprove_ = lastImprove_;
  }

  map_t *const map_, *const curMap_;
  const double temp_;
  sfmt_t *const rng_;
  const threadFit_t &fit_;
  std::vector<map_t> &buffers_;
  const long long n_, total_;
  const long long window_;
  std::vector<slot_t> slots_;  // proposal p in slots_[p % window_]
  std::vector<int> free_;      // buffers holding no proposal of the window and no running fit

  // The serial run: proposals decided so far, and the last improvement or restart.
  long long decided_ = 0, lastImprove_ = 0;
  // The speculation: proposals drawn and taken by a thread so far, the map
  // the next one is drawn from and the restart point the drawing assumes.
  long long drawn_ = 0, taken_ = 0, speculativeImprove_ = 0;
  const map_t *from_ = nullptr;
  uint64_t epoch_ = 0;  // counts the acceptances; a fit of an earlier epoch is dropped

  std::exception_ptr error_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

void runStageParallel(map_t *map, map_t *curMap, double temp, sfmt_t *rng, int numThreads,
                      std::vector<map_t> *buffers, const threadFit_t &fit) {
  parallelStage_t stage(map, curMap, temp, rng, numThreads, buffers, fit);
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

void improveMapParallel(map_t *map, sfmt_t *rng, int numThreads, const threadFit_t &fit) {
  if (map->numMarks <= UnsearchedMarks) return;
  if (numThreads <= 1) {
    improveMapWith(map, rng, [&fit](map_t *m) { fit(m, 0); });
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
    for (double temp : ImproveTemps) runStageParallel(map, &curMap, temp, rng, numThreads, &buffers, fit);
  } catch (...) {
    release();  // a fit failed (it is rethrown to the caller, as the serial run's would be)
    throw;
  }
  release();
}

int improveThreadsFor(int numThreads, int numMarks, int numInds) {
  // Cells (markers x individuals) of the smallest fit shared: a fit of 4
  // markers x 12 takes microseconds, less than waking a thread on a busy
  // machine, while 30 x 300 takes milliseconds.
  const double MinCells = 2048;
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
