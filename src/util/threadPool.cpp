#include "util/threadPool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "util/threadPoolInternal.h"

namespace qorv {

using namespace poolInternal;

namespace {

// More pool threads than this are never started, whatever a caller asks for.
const int MaxPoolThreads = 256;

// How long a pool thread that ran out of work, and a caller waiting for the
// pool threads inside its call, keep looking before they sleep. Loops that
// make one call per short row would otherwise pay a sleep and a wake-up per
// row; kept short (and yielding the core while it runs) so that it costs
// little on a busy machine.
// (Measured on the row-shaped benchmark of bench/poolBench.cpp: without it a
// call per row of 16-item blocks ran at about half the speed on 8 threads.)
const std::chrono::microseconds SpinTime(50);

// Checks `done` until it holds or SpinTime has passed, giving the core away
// between checks; true when it held.
template <class Done>
bool spinUntil(Done done) {
  auto until = std::chrono::steady_clock::now() + SpinTime;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Pauses the core for a moment in a spin loop (lets a sibling hardware thread
// run and saves power; a no-op elsewhere).
inline void cpuPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Checks `done` until it holds, `hold` is let go or its time has passed,
// without sleeping: a caller's next call under a hold comes within its
// step's serial part, and a thread that went to sleep would start that call
// late (a futex wake-up, and on a virtual machine the wake-up of an idle
// vCPU, cost tens of microseconds, next to steps of a few hundred). True
// when `done` held.
template <class Done>
bool holdUntil(const detail::holdState_t &hold, Done done) {
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int k = 0; k < 32; k++) {
      if (done()) return true;
      cpuPause();
    }
    int64_t spin = hold.spinNanos.load(std::memory_order_relaxed);
    if (spin <= 0 || std::chrono::steady_clock::now() - start >= std::chrono::nanoseconds(spin))
      return done();
    // A thread that is ready to run on this core (the caller, a thread with
    // a block, another program) gets it at once: the scheduler would
    // otherwise leave the spinning thread its whole time slice, longer than
    // the hold. On an idle core this returns at once.
    std::this_thread::yield();
  }
}

thread_local int threadNumber = 0;  // see poolThreadNumber

// Set in the child of a fork: the pool's threads do not exist there, and its
// mutex may have been held by one of them, so every call runs on the caller.
std::atomic<bool> poolForked{false};

class pool_t {
 public:
  pool_t() {
    pthread_atfork(nullptr, nullptr, [] { poolForked.store(true); });
  }

  // Opens a job to up to `helpers` pool threads, starting threads the pool
  // does not have yet. False when no pool thread can help at all.
  bool open(job_t *job, int helpers) {
    std::lock_guard<std::mutex> lock(mutex_);
    grow(std::min(helpers, MaxPoolThreads));
    job->maxHelpers = std::min(helpers, numThreads_);
    if (job->maxHelpers <= 0) return false;
    jobs_.push_back(job);
    posted_.fetch_add(1);
    for (int k = 0; k < std::min(job->maxHelpers, idle_); k++) wake_.notify_one();
    return true;
  }

  // Tells the pool that the job may have work again (after its caller freed
  // room for more items); wakes a sleeping thread if the job has a place.
  void nudge(job_t *job) {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.fetch_add(1);
    if (idle_ > 0 && job->helpers < job->maxHelpers) wake_.notify_one();
  }

  // Closes the job to newcomers and waits until no pool thread is inside it.
  void close(job_t *job) {
    std::unique_lock<std::mutex> lock(mutex_);
    jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
    if (job->helpers == 0) return;
    lock.unlock();
    spinUntil([job] { return job->helpers.load() == 0; });
    lock.lock();  // also when the spin saw 0: the last helper may still be notifying
    job->helpersGone.wait(lock, [job] { return job->helpers == 0; });
  }

 private:
  // Starts threads up to `count`, under the mutex; a thread that cannot be
  // started leaves the pool smaller (the callers do the work themselves).
  void grow(int count) {
    while (numThreads_ < count) {
      try {
        std::thread(&pool_t::serve, this, numThreads_ + 1).detach();
      } catch (const std::system_error &) {
        return;
      }
      numThreads_++;
    }
  }

  // The open job with work and a free place that has the fewest pool threads,
  // so that concurrent calls share the pool; null when there is none.
  job_t *pick() const {
    job_t *best = nullptr;
    for (job_t *job : jobs_)
      if (job->helpers < job->maxHelpers && job->hasWork() && (!best || job->helpers < best->helpers))
        best = job;
    return best;
  }

  // A pool thread: sleeps until a job has work for it, works on it, repeats.
  // The job belongs to its caller's frame: it is not touched after `helpers`
  // drops, since close() may return (and the frame go) right then.
  void serve(int number) {
    threadNumber = number;
    std::unique_lock<std::mutex> lock(mutex_);
    bool spun = false;
    // The hold of the call this thread last helped, until it has looked for
    // that caller's next call.
    std::shared_ptr<const detail::holdState_t> held;
    for (;;) {
      job_t *job = pick();
      if (!job && !spun) {
        // Look again for a while (then once more under the mutex) before
        // sleeping: a caller's next call is often only microseconds away.
        spun = true;
        uint64_t seen = posted_.load();
        lock.unlock();
        auto posted = [&] { return posted_.load(std::memory_order_relaxed) != seen; };
        if (!(held && holdUntil(*held, posted))) spinUntil(posted);
        held.reset();
        lock.lock();
        continue;
      }
      spun = false;
      if (!job) {
        idle_++;
        wake_.wait(lock);
        idle_--;
        continue;
      }
      job->helpers++;
      held = job->hold;
      lock.unlock();
      job->work();
      lock.lock();
      if (--job->helpers == 0) job->helpersGone.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<job_t *> jobs_;
  int numThreads_ = 0;
  int idle_ = 0;
  std::atomic<uint64_t> posted_{0};  // jobs opened or nudged so far
};

// Never destroyed: pool threads may still be asleep in it when the process
// exits, and a destroyed mutex under a sleeping thread is undefined.
pool_t &thePool() {
  static pool_t *pool = new pool_t;
  return *pool;
}

}  // namespace

poolHold_t::poolHold_t() : state_(std::make_shared<detail::holdState_t>()) {}
poolHold_t::~poolHold_t() { release(); }
void poolHold_t::keep(std::chrono::microseconds spin) {
  state_->spinNanos.store(std::chrono::nanoseconds(spin).count(), std::memory_order_relaxed);
}
void poolHold_t::release() { state_->spinNanos.store(0, std::memory_order_relaxed); }

namespace poolInternal {

bool openJob(job_t *job, int helpers) { return thePool().open(job, helpers); }
void closeJob(job_t *job) { thePool().close(job); }
void nudgeJob(job_t *job) { thePool().nudge(job); }

int poolThreadNumber() { return threadNumber; }

int helpersFor(int64_t numItems, int maxThreads) {
  if (maxThreads <= 1 || numItems <= 1 || poolForked.load()) return 0;
  return static_cast<int>(std::min<int64_t>(numItems, maxThreads) - 1);
}

}  // namespace poolInternal

namespace {

// ---- parallelFor ----------------------------------------------------------------

// A pool thread leaves only once every item has been taken, after which the
// job has no work for anyone, so at most maxHelpers pool threads ever join
// it and numbering them as they come keeps the numbers below maxThreads.
class forJob_t : public job_t {
 public:
  forJob_t(int64_t numItems, detail::callRef_t<void(int64_t, int)> fn) : numItems_(numItems), fn_(fn) {}
  bool hasWork() const override { return next_.load(std::memory_order_relaxed) < numItems_; }
  void work() noexcept override { workAs(joined_.fetch_add(1) + 1); }
  void workAs(int worker) noexcept {
    for (;;) {
      int64_t item = next_.fetch_add(1);
      if (item >= numItems_) return;
      try {
        fn_(item, worker);
      } catch (...) {
        fail(std::current_exception());
        next_.store(numItems_);
      }
    }
  }

 private:
  const int64_t numItems_;
  std::atomic<int64_t> next_{0};
  std::atomic<int> joined_{0};
  detail::callRef_t<void(int64_t, int)> fn_;
};

// ---- ordered pipeline -------------------------------------------------------------

// Items go round a ring of `ring` result slots: item n uses slot n % ring and
// may start only once item n - ring has been delivered and no thread is
// writing the slot any more (a held-up pool thread may still be computing an
// item there that the caller already delivered from its own slot, which is
// slot `ring`). Starting and finishing an item take the mutex (once each per
// item, which is cheap next to an item worth a thread).
class pipeJob_t : public job_t {
 public:
  pipeJob_t(int64_t numItems, int ring, detail::callRef_t<void(int64_t, int)> compute)
      : numItems_(numItems),
        ring_(ring),
        busy_(new std::atomic<bool>[ring]),
        finished_(new std::atomic<int64_t>[ring]),
        started_(new std::atomic<int64_t>[ring]),
        compute_(compute) {
    for (int s = 0; s < ring; s++) {
      busy_[s].store(false);
      finished_[s].store(-1);
      started_[s].store(0);
    }
  }

  bool hasWork() const override { return startable(next_.load()); }
  void work() noexcept override {
    int64_t item;
    while (claim(&item)) computeInRing(item);
  }

  // The next item not yet started, if it may start now in its ring slot.
  bool claim(int64_t *item) {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t n = next_.load();
    if (!startable(n)) return false;
    busy_[slotOf(n)].store(true);
    started_[slotOf(n)].store(now());
    next_.store(n + 1);
    *item = n;
    return true;
  }
  // Takes `item` for the caller's own slot if nobody has started it yet.
  bool claimOwn(int64_t item) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load() || next_.load() != item) return false;
    next_.store(item + 1);
    return true;
  }
  bool claimed(int64_t item) const { return next_.load() > item; }
  bool finished(int64_t item) const {
    return finished_[slotOf(item)].load(std::memory_order_acquire) == item;
  }

  // Computes an item into its ring slot and tells the caller.
  void computeInRing(int64_t item) noexcept {
    int slot = slotOf(item);
    run(item, slot);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_[slot].store(item, std::memory_order_release);
      busy_[slot].store(false);
    }
    ready_.notify_one();
  }

  // Computes an item into the caller's own slot (on the caller).
  void computeOwn(int64_t item) noexcept { run(item, ring_); }

  void delivered(int64_t count) { delivered_.store(count, std::memory_order_release); }

  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_.store(true);
    }
    ready_.notify_one();
  }
  bool stopped() const { return stopped_.load(); }

  // Waits until the running `item` has finished in its slot, the pipeline
  // stopped, or `patience` has passed since the item started; true when the
  // item finished.
  bool awaitFinished(int64_t item, std::chrono::nanoseconds patience) {
    std::unique_lock<std::mutex> lock(mutex_);
    clock::time_point until = clock::time_point(clock::duration(started_[slotOf(item)].load())) + patience;
    ready_.wait_until(lock, until, [&] { return finished(item) || stopped(); });
    return finished(item);
  }

  int slotOf(int64_t item) const { return static_cast<int>(item % ring_); }

 private:
  bool startable(int64_t n) const {
    return !stopped_.load() && n < numItems_ && n < delivered_.load(std::memory_order_acquire) + ring_ &&
           !busy_[slotOf(n)].load();
  }
  void run(int64_t item, int slot) noexcept {
    try {
      compute_(item, slot);
    } catch (...) {
      fail(std::current_exception());
      stop();
    }
  }

  const int64_t numItems_;
  const int ring_;
  std::atomic<int64_t> next_{0};       // changed under mutex_
  std::atomic<int64_t> delivered_{0};  // changed by the caller
  std::atomic<bool> stopped_{false};
  std::unique_ptr<std::atomic<bool>[]> busy_;         // per slot: an item is being computed there
  std::unique_ptr<std::atomic<int64_t>[]> finished_;  // per slot: the last item finished there
  std::unique_ptr<std::atomic<int64_t>[]> started_;   // per slot: when its item started (clock ticks)
  std::mutex mutex_;
  std::condition_variable ready_;
  detail::callRef_t<void(int64_t, int)> compute_;
};

}  // namespace

namespace detail {

void runParallelFor(int64_t numItems, int maxThreads, callRef_t<void(int64_t, int)> fn) {
  int helpers = helpersFor(numItems, maxThreads);
  if (helpers == 0) {
    for (int64_t item = 0; item < numItems; item++) fn(item, 0);
    return;
  }
  forJob_t job(numItems, fn);
  {
    openJob_t open(&job, helpers);
    job.workAs(0);
  }
  job.rethrowFailure();
}

bool runOrderedPipeline(int64_t numItems, int maxThreads, int ringSize, callRef_t<void(int64_t, int)> compute,
                        callRef_t<bool(int64_t, int)> deliver) {
  int helpers = helpersFor(numItems, maxThreads);
  if (helpers == 0) {
    for (int64_t item = 0; item < numItems; item++) {
      compute(item, 0);
      if (!deliver(item, 0)) return false;
    }
    return true;
  }
  pipeJob_t job(numItems, ringSize, compute);
  bool complete = true;
  {
    openJob_t open(&job, helpers);
    // Stops the pool threads also when deliver throws.
    struct stopOnExit_t {
      pipeJob_t *job;
      ~stopOnExit_t() { job->stop(); }
    } stopOnExit{&job};
    patience_t patience;
    int64_t item = 0;
    while (item < numItems && !job.stopped()) {
      int slot = job.slotOf(item);
      if (!job.finished(item)) {
        int64_t other;
        if (job.claim(&other)) {
          clock::time_point start = clock::now();
          job.computeInRing(other);
          patience.add(clock::now() - start);
          continue;
        }
        if (job.claimed(item) && job.awaitFinished(item, patience.wait())) continue;
        if (job.stopped()) break;
        // Held up on a pool thread, or not startable because its slot is
        // still in use by a held-up thread: the caller computes it itself.
        if (!job.claimed(item) && !job.claimOwn(item)) continue;
        job.computeOwn(item);
        slot = ringSize;
        if (job.stopped()) break;
      }
      if (!deliver(item, slot)) {
        complete = false;
        break;
      }
      job.delivered(++item);
      open.nudge();
    }
  }
  job.rethrowFailure();
  return complete;
}

}  // namespace detail

}  // namespace qorv
