// The library's own threads: one pool for the whole process, created on first
// use, whose idle threads sleep on a condition variable after a short look
// for more work (no long spinning, so they cost nothing on a busy machine and
// never hold up the work of others; a caller's poolHold_t may keep the
// threads that help it spinning between its calls, while it knows the
// machine has cores to spare).
//
// Every call runs on the calling thread and on at most maxThreads - 1 pool
// threads that happen to be free; the caller always works on the items too,
// so a call finishes even when every pool thread is busy with other requests
// or has lost its core: the caller then does all the items itself. Concurrent
// calls from several threads share the pool, and a call made from inside an
// item (nested) runs the same way, never waiting for a thread that waits for
// it. Items are claimed one at a time from a shared counter, so a slow item
// delays only the thread running it.
//
// Exceptions thrown by an item stop the remaining items (those already
// running finish) and the first one is rethrown on the calling thread once no
// pool thread is inside the call any more.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace qorv {

namespace detail {

// A callable passed by reference without allocating: the call outlives
// neither the callable nor the caller's frame.
template <class Sig>
struct callRef_t;
template <class R, class... A>
struct callRef_t<R(A...)> {
  R (*call)(void *, A...) = nullptr;
  void *target = nullptr;
  // (Not a copy constructor: copies copy the two pointers.)
  template <class F, class = std::enable_if_t<!std::is_same<std::decay_t<F>, callRef_t>::value>>
  explicit callRef_t(F &f)
      : call([](void *t, A... a) -> R { return (*static_cast<F *>(t))(a...); }), target(&f) {}
  R operator()(A... a) const { return call(target, a...); }
};

void runParallelFor(int64_t numItems, int maxThreads, callRef_t<void(int64_t, int)> fn);
struct attemptState_t;
struct holdState_t;
bool runOrderedPipeline(int64_t numItems, int maxThreads, int ringSize, callRef_t<void(int64_t, int)> compute,
                        callRef_t<bool(int64_t, int)> deliver);

}  // namespace detail

// Calls fn(item) once for every item of [0, numItems), on the calling thread
// and up to maxThreads - 1 free pool threads, in no particular order, and
// returns when every call has returned. fn must write only what its item owns
// (results then do not depend on the number of threads). maxThreads <= 1, or
// fewer than two items, runs everything on the caller.
template <class Fn>
void parallelFor(int64_t numItems, int maxThreads, Fn &&fn) {
  auto call = [&fn](int64_t item, int) { fn(item); };
  detail::runParallelFor(numItems, maxThreads, detail::callRef_t<void(int64_t, int)>(call));
}

// The same with fn(item, worker): `worker` in [0, maxThreads) tells the
// threads inside the call apart (0 is the caller), for items that need
// scratch space of their own thread, such as a likelihood workspace. Two
// threads never have the same worker number in one call.
template <class Fn>
void parallelForWorkers(int64_t numItems, int maxThreads, Fn &&fn) {
  auto call = [&fn](int64_t item, int worker) { fn(item, worker); };
  detail::runParallelFor(numItems, maxThreads, detail::callRef_t<void(int64_t, int)>(call));
}

// The number of result slots parallelForAttempts needs for numItems items on
// maxThreads threads: a home slot per item (slot `item`) and a spare for
// each pool thread that may join the call, for the caller's repeats.
inline int attemptSlots(int64_t numItems, int maxThreads) {
  int64_t helpers = numItems < maxThreads ? numItems - 1 : maxThreads - 1;
  return static_cast<int>(numItems + (helpers > 0 ? helpers : 0));
}

// Keeps the pool threads that help a caller's calls close at hand between
// those calls, for a caller that makes one call after another with only a
// short serial part between them (the steps of a fit): while the hold is
// kept, a pool thread that leaves a call made under it looks for the next
// call for up to `spin` (pausing the core between looks, and yielding it to
// any thread ready to run there, but never sleeping) instead of the pool's
// usual short look, then sleeps as usual. On a busy machine that look would
// still take a share of the cores from others: release() sends the threads
// back to the usual wait at once, and so does the destructor.
// Other calls and other callers are not affected.
class poolHold_t {
 public:
  poolHold_t();
  ~poolHold_t();
  poolHold_t(const poolHold_t &) = delete;
  poolHold_t &operator=(const poolHold_t &) = delete;
  void keep(std::chrono::microseconds spin);
  void release();

 private:
  friend class pendingAttempts_t;
  std::shared_ptr<detail::holdState_t> state_;
};

// Like parallelForWorkers, for items that a thread which lost its core must
// not hold up: fn(item, slot) computes item into result slot `slot` of the
// caller's attemptSlots(numItems, maxThreads) slots (its own result storage
// and scratch space) and nothing else, and must give the same result every
// time for an item (a pure function of the item). The first run of an item
// is in its home slot `item`; once no item is left to claim, the caller
// computes every item still running on a pool thread again, at once, into a
// spare slot, and whichever copy finishes first counts: on return
// slotOf[item] is the slot holding the result of item. A copy that has been
// overtaken should stop early (see attemptOvertaken), so that the caller's
// copy of an item whose thread kept its core costs little; the call returns
// once every item has a result and no pool thread is inside it any more.
//
// pendingAttempts_t splits such a call in two, for callers with other work
// to do before they change what its items read: start() returns as soon as
// every item has a result, while overtaken copies may still be running on
// pool threads, and finish() waits until they have returned. Until then the
// inputs of the items, every slot but the results' and fn itself must stay
// as they are. start() finishes the previous call first, and so does the
// destructor.
class pendingAttempts_t {
 public:
  pendingAttempts_t();
  ~pendingAttempts_t();
  pendingAttempts_t(const pendingAttempts_t &) = delete;
  pendingAttempts_t &operator=(const pendingAttempts_t &) = delete;

  template <class Fn>
  void start(int64_t numItems, int maxThreads, int *slotOf, Fn &fn) {
    run(numItems, maxThreads, slotOf, detail::callRef_t<void(int64_t, int)>(fn));
  }
  void finish();
  // Makes the calls started from now on under `hold` (null: under none); the
  // hold must outlive those calls.
  void holdWith(const poolHold_t *hold) { hold_ = hold; }
  // Whether a pool thread may still be computing a first copy of one of the
  // last call's items (if not, finish() waits at most for pool threads on
  // their way out; the caller's own copies are done when start() returns).
  bool running() const;

 private:
  void run(int64_t numItems, int maxThreads, int *slotOf, detail::callRef_t<void(int64_t, int)> fn);
  std::unique_ptr<detail::attemptState_t> state_;
  const poolHold_t *hold_ = nullptr;
};

template <class Fn>
void parallelForAttempts(int64_t numItems, int maxThreads, int *slotOf, Fn &&fn) {
  auto call = [&fn](int64_t item, int slot) { fn(item, slot); };
  pendingAttempts_t attempts;
  attempts.start(numItems, maxThreads, slotOf, call);
}

// Inside fn of parallelForAttempts: true once another copy of the item being
// computed on this thread has finished, so that this one may return at once
// (what it leaves in its slot is then never read). False everywhere else.
bool attemptOvertaken();

// The number of result slots an ordered pipeline on `threads` threads needs:
// a ring of 4 x threads finished or running items, plus one slot of the
// calling thread's own (see orderedPipeline). On a busy machine the caller,
// who hands the items over, loses its core for whole time slices; a ring of
// 4 x threads kept the others busy meanwhile about twice as well as one of
// 2 x threads in bench/poolBench.cpp, for rows of a few kilobytes each.
inline int pipelineRing(int threads) { return 4 * (threads > 1 ? threads : 1); }
inline int pipelineSlots(int threads) { return pipelineRing(threads) + 1; }

// Computes items 0..numItems-1 on the calling thread and up to maxThreads - 1
// pool threads, in any order but at most pipelineRing(maxThreads) items ahead
// of the sink, and hands them to deliver(item, slot) on the calling thread
// strictly in order of item. compute(item, slot) writes the result of item
// into result slot `slot` of the caller's pipelineSlots(maxThreads) slots and
// nothing else; deliver(item, slot) reads it and returns false to stop early,
// after which no further item is started and the call returns as soon as the
// items already running have finished.
//
// A slow item delays only itself: the other threads keep computing later
// items within the ring. When the next item to deliver is held up on a pool
// thread that seems to have lost its core (it takes longer than the caller's
// own items take), the caller computes it again into its own slot and goes
// on, so the call is never much slower than the caller alone. compute must
// therefore give the same result every time for an item (a pure function of
// the item, as every estimate in the library is).
//
// Returns true when every item was delivered, false when deliver stopped.
template <class Compute, class Deliver>
bool orderedPipeline(int64_t numItems, int maxThreads, Compute &&compute, Deliver &&deliver) {
  auto c = [&compute](int64_t item, int slot) { compute(item, slot); };
  auto d = [&deliver](int64_t item, int slot) -> bool { return deliver(item, slot); };
  return detail::runOrderedPipeline(numItems, maxThreads, pipelineRing(maxThreads),
                                    detail::callRef_t<void(int64_t, int)>(c),
                                    detail::callRef_t<bool(int64_t, int)>(d));
}

}  // namespace qorv
