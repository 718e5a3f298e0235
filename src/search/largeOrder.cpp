// The driver of the large-group search: the start path, then sweeps of
// local moves scored on the windowed chain, each sweep refitted in full.
#include "search/largeOrder.h"

#include <algorithm>
#include <vector>

#include "map/mapLlhdFast.h"
#include "search/SFMT.h"
#include "search/improve.h"
#include "search/largeOrderChain.h"
#include "util/parallel.h"
#include "util/threadPool.h"

namespace qorv {

using namespace refine;

namespace {

// Fits the order ord (indices into marks) into `map` (allocated for n markers).
void fitOrder(map_t *map, marker_t *const *marks, const std::vector<int> &ord, mapLlhdWork_t *work,
              int fitThreads) {
  for (size_t i = 0; i < ord.size(); i++) map->order[i] = marks[ord[i]];
  computeMapLlhdFast(map, work, fitThreads);
}

}  // namespace

bool orderLargeGroup(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                     const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                     largeOrderStats_t *stats, const largeOrderParams_t &params) {
  if (n < 1 || pm.n != n || pm.theta.size() != static_cast<size_t>(n) * n) return false;
  *order = startPath(pm, seed, params.numStarts, numThreads);
  if (!refineLargeOrder(map, order, ped, marks, n, pm, split, seed, numThreads, stats, params)) return false;
  if (!split || n < 4) return true;
  // Separate parents: the refinement from the parents' merged paths too, and
  // the more likely of the two kept (the plain one of equals).
  std::vector<int> byParent = startPathByParent(pm, marks, ped->numInds, seed, params.numStarts, numThreads);
  if (byParent == *order) return true;
  map_t other;
  largeOrderStats_t otherStats;
  if (!refineLargeOrder(&other, &byParent, ped, marks, n, pm, split, seed, numThreads, &otherStats, params))
    return true;
  if (other.logLlhd > map->logLlhd) {
    swapMaps(map, &other);
    order->swap(byParent);
    if (stats) *stats = otherStats;
  }
  freeMap(&other);
  return true;
}

bool refineLargeOrder(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                      const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                      largeOrderStats_t *stats, const largeOrderParams_t &params) {
  if (n < 1 || pm.n != n || pm.theta.size() != static_cast<size_t>(n) * n) return false;
  if (order->size() != static_cast<size_t>(n)) return false;
  int threads = resolveThreads(numThreads);
  int K = ped->numInds;
  largeOrderStats_t local;
  largeOrderStats_t &st = stats ? *stats : local;
  st = largeOrderStats_t();

  std::vector<int> ord = *order;
  allocMap(map, ped, n, split);
  mapLlhdWork_t work;
  int fitThreads = fitThreadsFor(threads, n, K);
  fitOrder(map, marks, ord, &work, fitThreads);
  st.startLlhd = map->logLlhd;
  if (n < 4 || params.localOnly) return true;

  chain_t c;
  c.n = n;
  c.K = K;
  c.marks = marks;
  c.pos.resize(n);
  c.thM.resize(n - 1);
  c.thF.resize(n - 1);
  c.emitIn.resize(64 * static_cast<size_t>(n));
  c.emitEnd.resize(64);
  fillEmission(c.emitEnd.data(), 0, 0);
  c.fwd.resize(static_cast<size_t>(n) * K * 4);
  c.bwd.resize(static_cast<size_t>(n) * K * 4);
  c.fwdLog.resize(static_cast<size_t>(n) * K);
  c.bwdLog.resize(static_cast<size_t>(n) * K);
  c.errM.assign(n, 0.01);
  c.errF.assign(n, 0.01);

  map_t best;
  allocSimilarMap(&best, map);
  copyMap(&best, map);
  std::vector<int> bestOrd = ord;
  std::vector<scratch_t> scratch(threads);
  std::vector<move_t> moves;
  std::vector<prob_t> scores;
  sfmt_t rng;
  init_gen_rand(&rng, seed ^ 0x9e3779b9u);
  int window = std::max(1, std::min(params.window, n - 1));
  std::vector<char> changed(n, 1), changedBefore;  // positions moved in this and the last sweep

  for (int sweep = 0; sweep < params.maxSweeps; sweep++) {
    loadChain(c, &best, bestOrd);
    c.excess = pairExcess(c, pm);
    prob_t cur = chainLlhd(c);
    long acceptedBefore = st.accepted;
    changedBefore.swap(changed);
    changed.assign(n, 0);
    // Long moves of single markers: screened on the threads, each proposal
    // then scored exactly on the tables of the order as it stands.
    if (params.longShift > window) {
      std::vector<int> dest(n, -1);
      parallelFor(n, threads,
                  [&](int64_t i) { dest[i] = screenLongMove(c, pm, (int)i, window, params.longShift); });
      std::vector<int> movers;  // markers, in their order before the moves
      for (int i = 0; i < n; i++)
        if (dest[i] >= 0) movers.push_back(c.ord[i]);
      for (int x : movers) {
        int i = c.pos[x];
        int to = screenLongMove(c, pm, i, window, params.longShift);
        if (to < 0) continue;
        move_t mv;
        mv.from = i;
        mv.to = to;
        mv.lo = std::min(i, to);
        mv.hi = std::max(i, to);
        scratch_t &s = scratch[0];
        moveSequence(c, mv, s.seq);
        prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
        st.candidates++;
        if (!(got > cur + MinGain)) continue;
        takeMove(c, mv, s);
        cur = got;
        st.accepted++;
        std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
        forwardRange(c, mv.lo, n - 1);
        backwardRange(c, mv.hi, 0);
      }
    }
    // Blocks between breakpoints: scored side by side on the tables as they
    // stand, then the gaining ones taken best first, each scored again on
    // the tables its predecessors left.
    for (int round = 0; round < MaxBlockRounds; round++) {
      breakpointMoves(c, moves);
      int numMoves = static_cast<int>(moves.size());
      scores.assign(moves.size(), 0.0);
      parallelForWorkers(numMoves, threads, [&](int64_t i, int worker) {
        scratch_t &s = scratch[worker];
        moveSequence(c, moves[i], s.seq);
        scores[i] = scoreStretch(c, pm, moves[i].lo, moves[i].hi, s, params.emIters, split != 0);
      });
      st.candidates += numMoves;
      std::vector<int> gaining;
      for (int i = 0; i < numMoves; i++)
        if (scores[i] > cur + MinGain) gaining.push_back(i);
      std::stable_sort(gaining.begin(), gaining.end(), [&](int a, int b) { return scores[a] > scores[b]; });
      std::vector<char> taken(n, 0);
      long acceptedHere = 0;
      for (int i : gaining) {
        const move_t &mv = moves[i];
        if (std::find(taken.begin() + mv.lo, taken.begin() + mv.hi + 1, 1) != taken.begin() + mv.hi + 1)
          continue;
        scratch_t &s = scratch[0];
        moveSequence(c, mv, s.seq);
        prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
        if (!(got > cur + MinGain)) continue;
        takeMove(c, mv, s);
        cur = got;
        st.accepted++;
        acceptedHere++;
        std::fill(taken.begin() + mv.lo, taken.begin() + mv.hi + 1, 1);
        std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
        forwardRange(c, mv.lo, n - 1);
        backwardRange(c, mv.hi, 0);
      }
      if (acceptedHere == 0) break;
    }
    int fwdValid = n - 1;
    // Batches start at a drawn offset, so that sweeps differ in how moves are grouped.
    int p = -randInt(&rng, BatchSize);
    int retries = 0;
    while (p < n) {
      int first = std::max(p, 0);
      // After the first sweep only the batches near the last sweep's moves
      // are looked at again: elsewhere nothing but the refit has changed.
      if (sweep > 0 && retries == 0) {
        int from = std::max(0, first - window - 3), to = std::min(n - 1, first + BatchSize + window + 3);
        if (std::find(changedBefore.begin() + from, changedBefore.begin() + to + 1, 1) ==
            changedBefore.begin() + to + 1) {
          p += BatchSize;
          continue;
        }
      }
      batchMoves(n, first, window, moves);
      if (p < 0) {  // the first, shortened batch
        moves.erase(std::remove_if(moves.begin(), moves.end(),
                                   [&](const move_t &mv) { return mv.from >= p + BatchSize; }),
                    moves.end());
      }
      int needFwd = std::min(n - 1, first + BatchSize + window);
      if (fwdValid < needFwd) {
        forwardRange(c, fwdValid + 1, needFwd);
        fwdValid = needFwd;
      }
      scores.assign(moves.size(), 0.0);
      int numMoves = static_cast<int>(moves.size());
      parallelForWorkers(numMoves, threads, [&](int64_t i, int worker) {
        scratch_t &s = scratch[worker];
        moveSequence(c, moves[i], s.seq);
        scores[i] = scoreStretch(c, pm, moves[i].lo, moves[i].hi, s, params.emIters, split != 0);
      });
      st.candidates += numMoves;
      int bestMove = -1;
      for (int i = 0; i < numMoves; i++)
        if (scores[i] > cur + MinGain && (bestMove < 0 || scores[i] > scores[bestMove])) bestMove = i;
      if (bestMove < 0 || retries >= MaxRetries) {
        p += BatchSize;
        retries = 0;
        continue;
      }
      // Take the move: the order and the fractions of its stretch, then the
      // tables it changed (forward lazily, backward at once down to the batch).
      const move_t &mv = moves[bestMove];
      scratch_t &s = scratch[0];
      moveSequence(c, mv, s.seq);
      prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
      takeMove(c, mv, s);
      cur = got;
      st.accepted++;
      std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
      fwdValid = std::min(fwdValid, mv.lo - 1);
      if (fwdValid < 0) {
        forwardRange(c, 0, 0);
        fwdValid = 0;
      }
      backwardRange(c, mv.hi, std::max(0, std::min(mv.lo, first) - 1));
      retries++;
    }
    st.sweeps++;
    if (st.accepted == acceptedBefore) break;
    fitOrder(map, marks, c.ord, &work, fitThreads);
    prob_t gain = map->logLlhd - best.logLlhd;
    if (!(gain > 0)) break;  // the refit lost what the local scores promised: keep the last order
    copyMap(&best, map);
    bestOrd = c.ord;
    if (gain < 0.01) break;
  }
  copyMap(map, &best);
  *order = bestOrd;
  freeMap(&best);
  return true;
}

}  // namespace qorv
