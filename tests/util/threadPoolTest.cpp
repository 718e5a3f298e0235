// The pool's calls give the same results whatever the number of threads, the
// load and the callers: the tests run their own std::threads against it, and
// the ThreadSanitizer run of this suite checks the pool's synchronisation.
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/threadPool.h"

namespace qorv {
namespace {

// A value per item that takes a little work and depends on every bit of the
// item: a wrong or repeated item changes the sum.
uint64_t itemValue(int64_t item) {
  uint64_t x = static_cast<uint64_t>(item) * 0x9E3779B97F4A7C15ull + 1;
  for (int k = 0; k < 50; k++) x ^= (x << 13) ^ (x >> 7) ^ (x << 17);
  return x;
}

// The reduction as the library does them: each item writes its own entry,
// the entries are combined afterwards in order (floating point, so the order
// matters).
double reduceOnPool(int64_t numItems, int threads) {
  std::vector<double> parts(numItems);
  std::vector<int> calls(numItems);
  parallelFor(numItems, threads, [&](int64_t i) {
    parts[i] = static_cast<double>(itemValue(i) % 1000003) / 7.0 + 1e-3 * static_cast<double>(i);
    calls[i]++;
  });
  double sum = 0;
  for (int64_t i = 0; i < numItems; i++) {
    if (calls[i] != 1) return -1;  // every item exactly once
    sum += parts[i];
  }
  return sum;
}

// A deterministic "row" of an ordered pipeline: item entries derived from
// its index, into a slot of the caller's storage.
const int RowLen = 16;
void fillRow(int64_t item, uint64_t *row) {
  for (int k = 0; k < RowLen; k++) row[k] = itemValue(item * RowLen + k);
}

TEST(ConcurrencyPool, ReductionIdenticalAtEveryThreadCount) {
  for (int64_t numItems : {0, 1, 2, 7, 1000, 20000}) {
    double one = reduceOnPool(numItems, 1);
    ASSERT_GE(one, 0);
    for (int threads = 2; threads <= 16; threads++)
      ASSERT_EQ(reduceOnPool(numItems, threads), one) << numItems << " items, " << threads << " threads";
  }
}

TEST(ConcurrencyPool, WorkerNumbersBelongToOneThreadEach) {
  // Workspaces indexed by worker number must never be used by two threads.
  for (int threads : {1, 3, 16}) {
    for (int round = 0; round < 20; round++) {
      std::vector<std::atomic<int>> inUse(threads);
      std::vector<std::thread::id> owner(threads);
      std::mutex ownerMutex;
      std::atomic<bool> clash{false}, outOfRange{false};
      parallelForWorkers(2000, threads, [&](int64_t item, int worker) {
        if (worker < 0 || worker >= threads) {
          outOfRange = true;
          return;
        }
        if (inUse[worker].exchange(1) != 0) clash = true;
        {
          std::lock_guard<std::mutex> lock(ownerMutex);
          if (owner[worker] == std::thread::id()) owner[worker] = std::this_thread::get_id();
          if (owner[worker] != std::this_thread::get_id()) clash = true;
        }
        volatile uint64_t sink = itemValue(item);
        (void)sink;
        inUse[worker].store(0);
      });
      ASSERT_FALSE(outOfRange) << threads << " threads";
      ASSERT_FALSE(clash) << threads << " threads";
    }
  }
}

TEST(ConcurrencyPool, EightCallersShareThePool) {
  const int numCallers = 8;
  std::vector<double> expected(numCallers), got(numCallers);
  for (int c = 0; c < numCallers; c++) expected[c] = reduceOnPool(3000 + 100 * c, 1);
  std::vector<std::thread> callers;
  for (int c = 0; c < numCallers; c++)
    callers.emplace_back([&, c] {
      double sum = 0;
      for (int round = 0; round < 20; round++) {
        double r = reduceOnPool(3000 + 100 * c, 2 + c);
        sum = round == 0 || r == sum ? r : -2;
      }
      got[c] = sum;
    });
  for (auto &t : callers) t.join();
  for (int c = 0; c < numCallers; c++) EXPECT_EQ(got[c], expected[c]) << "caller " << c;
}

TEST(ConcurrencyPool, NestedCallsFinish) {
  // Every outer item makes an inner call, with every pool thread possibly
  // busy in outer items: the inner calls must run (on their callers alone
  // if need be) instead of waiting for each other.
  const int outer = 64, inner = 200;
  std::vector<double> sums(outer);
  parallelFor(outer, 16, [&](int64_t o) { sums[o] = reduceOnPool(inner + o, 8); });
  for (int o = 0; o < outer; o++) EXPECT_EQ(sums[o], reduceOnPool(inner + o, 1)) << o;
}

TEST(ConcurrencyPool, ItemExceptionReachesTheCaller) {
  for (int threads : {1, 4}) {
    std::atomic<int> ran{0};
    EXPECT_THROW(parallelFor(1000, threads,
                             [&](int64_t i) {
                               ran++;
                               if (i == 10) throw std::runtime_error("item 10");
                             }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 11);
    std::vector<int> slotOf(1000);
    EXPECT_THROW(parallelForAttempts(1000, threads, slotOf.data(),
                                     [&](int64_t i, int) {
                                       if (i == 10) throw std::runtime_error("item 10");
                                     }),
                 std::runtime_error);
    // The pool is still usable afterwards.
    EXPECT_EQ(reduceOnPool(500, threads), reduceOnPool(500, 1));
  }
}

// Runs parallelForAttempts over rows into their slots; true when every item
// has a slot of its own (home or spare) holding its row.
bool attemptsRight(int64_t numItems, int threads, const std::function<void(int64_t, int)> &delay) {
  int numSlots = attemptSlots(numItems, threads);
  std::vector<uint64_t> slots(static_cast<size_t>(numSlots) * RowLen);
  std::vector<int> slotOf(numItems, -1);
  parallelForAttempts(numItems, threads, slotOf.data(), [&](int64_t item, int slot) {
    delay(item, slot);
    fillRow(item, &slots[static_cast<size_t>(slot) * RowLen]);
  });
  std::vector<int> owner(numSlots, -1);
  for (int64_t item = 0; item < numItems; item++) {
    int slot = slotOf[item];
    if (slot < 0 || slot >= numSlots || (slot != item && slot < numItems) || owner[slot] >= 0) return false;
    owner[slot] = static_cast<int>(item);
    uint64_t expected[RowLen];
    fillRow(item, expected);
    for (int k = 0; k < RowLen; k++)
      if (slots[static_cast<size_t>(slot) * RowLen + k] != expected[k]) return false;
  }
  return true;
}

TEST(ConcurrencyPool, AttemptsLeaveEveryItemInASlotOfItsOwn) {
  auto randomDelay = [](int64_t item, int) {
    std::mt19937 rng(static_cast<uint32_t>(item));
    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 100 < 10 ? rng() % 3000 : rng() % 30));
  };
  for (int64_t numItems : {0, 1, 2, 7, 300})
    for (int threads : {1, 2, 3, 8, 16})
      EXPECT_TRUE(attemptsRight(numItems, threads, randomDelay))
          << numItems << " items, " << threads << " threads";
}

TEST(ConcurrencyPool, AttemptsRouteAroundAHeldUpThread) {
  // The first item a pool thread takes stays blocked until another copy of
  // it has finished: the caller must compute it again into a spare slot, and
  // the blocked copy then sees it was overtaken and returns. If the caller
  // waited for it instead, the item would time out.
  const int64_t numItems = 100;
  const int threads = 4;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> blockedOne{false}, timedOut{false};
  std::atomic<int64_t> blockedItem{-1};
  bool right = attemptsRight(numItems, threads, [&](int64_t item, int slot) {
    if (std::this_thread::get_id() != caller && !blockedOne.exchange(true)) {
      blockedItem = item;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!attemptOvertaken())
        if (std::chrono::steady_clock::now() > until) return void(timedOut = true);
      return;
    }
    // The caller's first copies are never overtaken: only the caller
    // computes items again, and only those of the pool threads.
    if (std::this_thread::get_id() == caller && slot == item) {
      EXPECT_FALSE(attemptOvertaken());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  });
  EXPECT_TRUE(right);
  ASSERT_GE(blockedItem.load(), 0) << "no pool thread joined";
  EXPECT_FALSE(timedOut);
  EXPECT_FALSE(attemptOvertaken());  // outside a call
}

TEST(ConcurrencyPool, PendingAttemptsReturnWhileAnOvertakenCopyStillRuns) {
  // The first item a pool thread takes stays blocked until the test lets it
  // go, which it does only once start() has returned: start() must not wait
  // for it, finish() must.
  const int64_t numItems = 100;
  const int threads = 4;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> blockedOne{false}, released{false}, inside{false}, timedOut{false};
  std::vector<uint64_t> slots(static_cast<size_t>(attemptSlots(numItems, threads)) * RowLen);
  std::vector<int> slotOf(numItems, -1);
  auto fn = [&](int64_t item, int slot) {
    if (std::this_thread::get_id() != caller && !blockedOne.exchange(true)) {
      inside = true;
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!released)
        if (std::chrono::steady_clock::now() > until) timedOut = true, released = true;
      inside = false;
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    fillRow(item, &slots[static_cast<size_t>(slot) * RowLen]);
  };
  pendingAttempts_t attempts;
  attempts.start(numItems, threads, slotOf.data(), fn);
  bool stillInside = inside;
  bool running = attempts.running();
  released = true;
  attempts.finish();
  ASSERT_TRUE(blockedOne) << "no pool thread joined";
  EXPECT_TRUE(stillInside);
  EXPECT_TRUE(running);
  EXPECT_FALSE(attempts.running());
  EXPECT_FALSE(inside);
  EXPECT_FALSE(timedOut);
  for (int64_t item = 0; item < numItems; item++) {
    uint64_t expected[RowLen];
    fillRow(item, expected);
    ASSERT_GE(slotOf[item], 0);
    for (int k = 0; k < RowLen; k++)
      EXPECT_EQ(slots[static_cast<size_t>(slotOf[item]) * RowLen + k], expected[k]) << item;
  }
}

// Whether Linux thread `tid` of this process is running or ready to run
// (a thread asleep on the pool's condition variable is not).
bool runnable(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t name = stat.rfind(')');  // the state follows the command's name
  return name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'R';
}

// Polls every 5 ms, for up to 2 s, until pred() holds; whether it did.
template <class Pred>
bool within2s(Pred pred) {
  for (int k = 0; k < 400; k++) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

TEST(ConcurrencyPool, HeldThreadsWaitSpinningUntilTheHoldIsReleased) {
  // Pool threads that helped a call made under a kept hold look for the
  // caller's next call without sleeping (for up to ten seconds here);
  // release() sends them to sleep at once, and calls under the hold, kept
  // or released, still compute every item.
  const int64_t numItems = 64;
  const int threads = 4;
  std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> onPool{0};
  std::vector<uint64_t> slots(static_cast<size_t>(attemptSlots(numItems, threads)) * RowLen);
  std::vector<int> slotOf(numItems, -1);
  std::mutex tidsMutex;
  std::set<pid_t> poolTids;  // the pool threads that helped
  auto fn = [&](int64_t item, int slot) {
    if (std::this_thread::get_id() != caller) {
      onPool++;
      std::lock_guard<std::mutex> lock(tidsMutex);
      poolTids.insert(static_cast<pid_t>(syscall(SYS_gettid)));
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    fillRow(item, &slots[static_cast<size_t>(slot) * RowLen]);
  };
  auto rowsRight = [&] {
    for (int64_t item = 0; item < numItems; item++) {
      uint64_t expected[RowLen];
      fillRow(item, expected);
      if (slotOf[item] < 0) return false;
      for (int k = 0; k < RowLen; k++)
        if (slots[static_cast<size_t>(slotOf[item]) * RowLen + k] != expected[k]) return false;
    }
    return true;
  };
  poolHold_t hold;
  pendingAttempts_t attempts;
  attempts.holdWith(&hold);
  hold.keep(std::chrono::seconds(10));
  attempts.start(numItems, threads, slotOf.data(), fn);
  attempts.finish();
  EXPECT_TRUE(rowsRight());
  ASSERT_GT(onPool.load(), 0) << "no pool thread joined";
  // A helper looking for the next call stays ready to run (on a busy
  // machine it yields its core, but never sleeps) until the hold is let go,
  // and then goes to sleep.
  auto anyRunnable = [&] {
    return std::any_of(poolTids.begin(), poolTids.end(), [](pid_t tid) { return runnable(tid); });
  };
  EXPECT_TRUE(within2s(anyRunnable)) << "no helper spinning under the kept hold";
  hold.release();
  EXPECT_TRUE(within2s([&] { return !anyRunnable(); })) << "helpers still spinning after release()";
  std::fill(slotOf.begin(), slotOf.end(), -1);
  attempts.start(numItems, threads, slotOf.data(), fn);
  attempts.finish();
  EXPECT_TRUE(rowsRight());
}

// Runs a pipeline of numItems rows with random delays (seeded per item, so
// that the same item is as slow on every thread), checking what the sink
// sees; returns the number of rows delivered.
int64_t runPipeline(int64_t numItems, int threads, int64_t stopAfter, bool *inOrder, bool *rowsRight) {
  std::vector<uint64_t> slots(static_cast<size_t>(pipelineSlots(threads)) * RowLen);
  int64_t delivered = 0;
  *inOrder = *rowsRight = true;
  orderedPipeline(
      numItems, threads,
      [&](int64_t item, int slot) {
        std::mt19937 rng(static_cast<uint32_t>(item));
        int wait = static_cast<int>(rng() % 100) < 10 ? static_cast<int>(rng() % 2000)
                                                      : static_cast<int>(rng() % 50);
        std::this_thread::sleep_for(std::chrono::microseconds(wait));
        fillRow(item, &slots[static_cast<size_t>(slot) * RowLen]);
      },
      [&](int64_t item, int slot) {
        if (item != delivered) *inOrder = false;
        uint64_t expected[RowLen];
        fillRow(item, expected);
        for (int k = 0; k < RowLen; k++)
          if (slots[static_cast<size_t>(slot) * RowLen + k] != expected[k]) *rowsRight = false;
        delivered++;
        return delivered < stopAfter;
      });
  return delivered;
}

TEST(ConcurrencyPool, PipelineDeliversInOrder) {
  for (int threads : {1, 2, 3, 8, 16}) {
    bool inOrder, rowsRight;
    EXPECT_EQ(runPipeline(300, threads, INT64_MAX, &inOrder, &rowsRight), 300) << threads;
    EXPECT_TRUE(inOrder) << threads << " threads";
    EXPECT_TRUE(rowsRight) << threads << " threads";
  }
}

TEST(ConcurrencyPool, PipelineRoutesAroundAHeldUpThread) {
  // Item 5 stays blocked on whichever pool thread takes it until the sink has
  // had the last item: the caller must compute it (and the later items that
  // need its slot) itself. If it waited instead, the item would time out.
  const int64_t numItems = 200;
  const int threads = 4;
  std::vector<uint64_t> slots(static_cast<size_t>(pipelineSlots(threads)) * RowLen);
  std::thread::id caller = std::this_thread::get_id();
  std::mutex m;
  std::condition_variable cv;
  bool released = false, timedOut = false;
  int64_t delivered = 0;
  bool all = orderedPipeline(
      numItems, threads,
      [&](int64_t item, int slot) {
        if (item == 5 && std::this_thread::get_id() != caller) {
          std::unique_lock<std::mutex> lock(m);
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; })) timedOut = true;
        }
        fillRow(item, &slots[static_cast<size_t>(slot) * RowLen]);
      },
      [&](int64_t item, int slot) {
        uint64_t expected[RowLen];
        fillRow(item, expected);
        for (int k = 0; k < RowLen; k++)
          if (slots[static_cast<size_t>(slot) * RowLen + k] != expected[k]) return false;
        if (++delivered == numItems) {
          std::lock_guard<std::mutex> lock(m);
          released = true;
          cv.notify_all();
        }
        return true;
      });
  EXPECT_TRUE(all);
  EXPECT_EQ(delivered, numItems);
  EXPECT_FALSE(timedOut);
}

TEST(ConcurrencyPool, PipelineStopsEarly) {
  for (int threads : {1, 4, 16}) {
    bool inOrder, rowsRight;
    std::atomic<int64_t> computed{0};
    std::vector<uint64_t> slots(static_cast<size_t>(pipelineSlots(threads)) * RowLen);
    int64_t delivered = 0;
    bool all = orderedPipeline(
        100000, threads, [&](int64_t item, int slot) { computed++, fillRow(item, &slots[slot * RowLen]); },
        [&](int64_t, int) { return ++delivered < 25; });
    EXPECT_FALSE(all);
    EXPECT_EQ(delivered, 25);
    // Nothing runs far ahead of the sink: at most the ring, plus the caller's
    // own slot, plus repeats of held-up items.
    EXPECT_LE(computed.load(), 25 + 2 * pipelineSlots(threads)) << threads << " threads";
    EXPECT_EQ(runPipeline(200, threads, 40, &inOrder, &rowsRight), 40);
    EXPECT_TRUE(inOrder && rowsRight);
  }
}

TEST(ConcurrencyPool, PipelineComputeExceptionReachesTheCaller) {
  std::vector<uint64_t> slots(static_cast<size_t>(pipelineSlots(4)) * RowLen);
  int64_t delivered = 0;
  EXPECT_THROW(orderedPipeline(
                   1000, 4,
                   [&](int64_t item, int slot) {
                     if (item == 50) throw std::runtime_error("row 50");
                     fillRow(item, &slots[slot * RowLen]);
                   },
                   [&](int64_t, int) { return ++delivered > 0; }),
               std::runtime_error);
  EXPECT_LE(delivered, 50);
  int64_t delivered2 = 0;
  EXPECT_THROW(orderedPipeline(
                   1000, 4, [&](int64_t item, int slot) { fillRow(item, &slots[slot * RowLen]); },
                   [&](int64_t item, int) -> bool {
                     if (item == 30) throw std::runtime_error("sink");
                     return ++delivered2 > 0;
                   }),
               std::runtime_error);
  EXPECT_EQ(delivered2, 30);
}

TEST(ConcurrencyPool, PipelinesFromEightCallers) {
  std::vector<int> ok(8);
  std::vector<std::thread> callers;
  for (int c = 0; c < 8; c++)
    callers.emplace_back([&, c] {
      bool inOrder, rowsRight;
      ok[c] = runPipeline(150, 2 + c, INT64_MAX, &inOrder, &rowsRight) == 150 && inOrder && rowsRight;
    });
  for (auto &t : callers) t.join();
  for (int c = 0; c < 8; c++) EXPECT_TRUE(ok[c]) << "caller " << c;
}

}  // namespace
}  // namespace qorv
