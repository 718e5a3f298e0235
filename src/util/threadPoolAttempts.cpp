// parallelForAttempts and pendingAttempts_t: items whose caller computes
// again those held up on a pool thread, the first copy to finish counting.
#include <atomic>
#include <memory>
#include <utility>

#include "util/threadPool.h"
#include "util/threadPoolInternal.h"

namespace qorv {

using namespace poolInternal;

namespace {

// Items are claimed once each, pool thread k taking item k first (see
// claim), and computed into their home
// slots; an item's result counts once its slot number is set in slotOf_ (the
// first copy to finish sets it, with release order, so the caller's reads of
// that slot see the whole result). Once no item is left to claim, the caller
// goes through the items still running and computes each again into a spare
// slot, one spare per pool thread that may have joined.
class attemptJob_t : public job_t {
 public:
  attemptJob_t(int64_t numItems, int *slotOf, detail::callRef_t<void(int64_t, int)> fn,
               std::shared_ptr<const detail::holdState_t> holdState)
      : numItems_(numItems),
        slotOf_(new std::atomic<int>[numItems]),
        taken_(new std::atomic<bool>[numItems]),
        out_(slotOf),
        fn_(fn) {
    hold = std::move(holdState);
    for (int64_t i = 0; i < numItems; i++) taken_[i].store(false, std::memory_order_relaxed);
    for (int64_t i = 0; i < numItems; i++) slotOf_[i].store(-1, std::memory_order_relaxed);
  }
  bool hasWork() const override { return next_.load(std::memory_order_relaxed) < numItems_; }
  void work() noexcept override {
    int64_t item;
    int64_t preferred = poolThreadNumber();
    while (claim(&item, preferred)) {
      attempt(item, static_cast<int>(item));
      claimedDone();
      preferred = -1;
    }
  }

  // Claims an item (counted in flight from before the claim, so that
  // whoever sees every item claimed also sees it in flight) until
  // claimedDone(): `preferred` if nobody has it yet, else the next one in
  // order. A caller that makes the same call step after step finds item k
  // on pool thread k most of the time, so that the item's slot is still in
  // that thread's caches from the step before.
  bool claim(int64_t *item, int64_t preferred) {
    inFlight_.fetch_add(1);
    if (preferred >= 0 && preferred < numItems_ && !taken_[preferred].exchange(true)) {
      *item = preferred;
      return true;
    }
    for (;;) {
      int64_t n = next_.fetch_add(1);
      if (n >= numItems_) {
        claimedDone();
        return false;
      }
      if (!taken_[n].exchange(true)) {
        *item = n;
        return true;
      }
    }
  }
  // Computes item into slot and, if no other copy finished first, makes it
  // the item's result.
  void attempt(int64_t item, int slot) noexcept;
  bool finished(int64_t item) const { return slotOf_[item].load(std::memory_order_acquire) >= 0; }
  int64_t numItems() const { return numItems_; }
  void claimedDone() { inFlight_.fetch_sub(1); }
  // Claimed items whose first copy is still being computed (a pool thread
  // that has finished its last one may still be on its way out of the call).
  int inFlight() const { return inFlight_.load(); }
  // Hands the results to the caller (after every item finished).
  void publish() {
    for (int64_t i = 0; i < numItems_; i++) out_[i] = slotOf_[i].load(std::memory_order_acquire);
  }

 private:
  const int64_t numItems_;
  std::atomic<int64_t> next_{0};
  std::atomic<int> inFlight_{0};
  std::unique_ptr<std::atomic<int>[]> slotOf_;  // per item: the slot of its result, -1 while none
  std::unique_ptr<std::atomic<bool>[]> taken_;  // per item: claimed for its first copy
  int *out_;
  detail::callRef_t<void(int64_t, int)> fn_;
};

// The item computed on this thread, for attemptOvertaken.
struct currentAttempt_t {
  const attemptJob_t *job = nullptr;
  int64_t item = 0;
};
thread_local currentAttempt_t currentAttempt;

void attemptJob_t::attempt(int64_t item, int slot) noexcept {
  currentAttempt_t outer = currentAttempt;  // a nested call restores it
  currentAttempt = {this, item};
  try {
    fn_(item, slot);
    int none = -1;
    slotOf_[item].compare_exchange_strong(none, slot, std::memory_order_acq_rel);
  } catch (...) {
    fail(std::current_exception());
    next_.store(numItems_);
  }
  currentAttempt = outer;
}

}  // namespace

bool attemptOvertaken() {
  const currentAttempt_t &c = currentAttempt;
  return c.job && c.job->finished(c.item);
}

namespace detail {

// A call of parallelForAttempts whose overtaken copies may still be running:
// the job stays open (with nothing left to claim) until it is destroyed.
struct attemptState_t {
  attemptState_t(int64_t numItems, int *slotOf, callRef_t<void(int64_t, int)> fn, int helpers,
                 std::shared_ptr<const holdState_t> hold)
      : job(numItems, slotOf, fn, std::move(hold)), open(&job, helpers) {}
  attemptJob_t job;
  openJob_t open;  // destroyed first: waits for the pool threads inside
};

void startAttempts(std::unique_ptr<attemptState_t> *state, int64_t numItems, int maxThreads, int *slotOf,
                   callRef_t<void(int64_t, int)> fn, std::shared_ptr<const holdState_t> hold) {
  state->reset();
  int helpers = helpersFor(numItems, maxThreads);
  if (helpers == 0) {
    for (int64_t item = 0; item < numItems; item++) {
      fn(item, static_cast<int>(item));
      slotOf[item] = static_cast<int>(item);
    }
    return;
  }
  state->reset(new attemptState_t(numItems, slotOf, fn, helpers, std::move(hold)));
  attemptJob_t &job = (*state)->job;
  int64_t item;
  int64_t preferred = 0;
  while (job.claim(&item, preferred)) {
    preferred = -1;
    job.attempt(item, static_cast<int>(item));
    job.claimedDone();
  }
  // Every item is claimed: compute at once each one still running on a pool
  // thread, into a spare slot. On a busy machine that thread may have lost
  // its core, and waiting for it would cost up to a time slice; on an idle
  // one the original finishes first and the copy, which looks whether it
  // was overtaken as it goes, returns within a few positions.
  int spare = static_cast<int>(numItems);
  for (item = 0; item < numItems && !job.failed.load(); item++)
    if (!job.finished(item)) job.attempt(item, spare++);
  if (job.failed.load()) {
    (*state)->open.close();
    job.rethrowFailure();
  }
  job.publish();
}

}  // namespace detail

pendingAttempts_t::pendingAttempts_t() = default;
pendingAttempts_t::~pendingAttempts_t() = default;
void pendingAttempts_t::finish() { state_.reset(); }
bool pendingAttempts_t::running() const { return state_ && state_->job.inFlight() > 0; }
void pendingAttempts_t::run(int64_t numItems, int maxThreads, int *slotOf,
                            detail::callRef_t<void(int64_t, int)> fn) {
  detail::startAttempts(&state_, numItems, maxThreads, slotOf, fn, hold_ ? hold_->state_ : nullptr);
}

}  // namespace qorv
