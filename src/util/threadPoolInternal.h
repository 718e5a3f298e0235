// What the thread pool's kinds of call share (threadPool.cpp and
// threadPoolAttempts.cpp): a call seen from the pool, opening it to the pool
// threads, and the caller's patience with an item held up on one of them.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

namespace qorv::detail {

// What a poolHold_t shares with the pool threads that helped its calls: a
// thread keeps its own reference while it looks for the next call, so the
// state outlives the hold if need be.
struct holdState_t {
  std::atomic<int64_t> spinNanos{0};  // 0: not kept
};

}  // namespace qorv::detail

namespace qorv::poolInternal {

using clock = std::chrono::steady_clock;
inline int64_t now() { return clock::now().time_since_epoch().count(); }

// One call in progress, seen from the pool: pool threads join it while it
// has work for them and fewer than maxHelpers of them are inside.
class job_t {
 public:
  virtual ~job_t() = default;
  // Whether a pool thread joining now would find an item to start (reads
  // atomics only; a stale answer costs one useless wake-up).
  virtual bool hasWork() const = 0;
  // Runs items until none can be started now; never throws.
  virtual void work() noexcept = 0;

  int maxHelpers = 0;
  // The hold the call was made under, if any (set before it is opened).
  std::shared_ptr<const detail::holdState_t> hold;
  std::atomic<int> helpers{0};  // pool threads inside work(), changed under the pool's mutex
  std::condition_variable helpersGone;

  // The first exception of an item, rethrown on the caller.
  void fail(std::exception_ptr e) {
    std::lock_guard<std::mutex> lock(errorMutex_);
    if (!error_) error_ = std::move(e);
    failed.store(true);
  }
  void rethrowFailure() {
    if (failed.load()) std::rethrow_exception(error_);
  }
  std::atomic<bool> failed{false};

 private:
  std::mutex errorMutex_;
  std::exception_ptr error_;
};

// The pool's side of a job: open it to up to `helpers` pool threads (false
// when the pool cannot take it), wake them for new work, close it once no
// pool thread is inside.
bool openJob(job_t *job, int helpers);
void nudgeJob(job_t *job);
void closeJob(job_t *job);

// The pool threads a call of numItems items on at most maxThreads threads
// asks for (0: it runs on the caller alone).
int helpersFor(int64_t numItems, int maxThreads);

// The number of the pool thread this is (1, 2, ... in the order the pool
// started them; 0 on any other thread).
int poolThreadNumber();

// Closes the job when the caller leaves, also by an exception of its own.
class openJob_t {
 public:
  openJob_t(job_t *job, int helpers) : job_(job) { opened_ = openJob(job, helpers); }
  ~openJob_t() { close(); }
  // Waits until no pool thread is inside the job any more.
  void close() {
    if (opened_) closeJob(job_);
    opened_ = false;
  }
  openJob_t(const openJob_t &) = delete;
  openJob_t &operator=(const openJob_t &) = delete;
  void nudge() {
    if (opened_) nudgeJob(job_);
  }

 private:
  job_t *job_;
  bool opened_ = false;
};

// How long a running item may take before the caller computes it itself:
// twice what the caller's own recent items took (a thread that has its core
// should be done by then; items of a pipeline tend to change size slowly,
// as the rows of a triangle do), at least a few microseconds.
class patience_t {
 public:
  void add(std::chrono::nanoseconds took) { recent_ = count_++ == 0 ? took : (recent_ + took) / 2; }
  std::chrono::nanoseconds wait() const {
    if (count_ == 0) return std::chrono::milliseconds(1);
    return std::max<std::chrono::nanoseconds>(std::chrono::microseconds(20), recent_ * 2);
  }

 private:
  std::chrono::nanoseconds recent_{0};
  int64_t count_ = 0;
};

}  // namespace qorv::poolInternal
