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

// Groups of up to this many markers probe their starts side by side (see
// orderLargeGroup).
const int ProbesSideBySide = 1000;

// Fits the order ord (indices into marks) into `map` (allocated for n markers).
void fitOrder(map_t *map, marker_t *const *marks, const std::vector<int> &ord, mapLlhdWork_t *work,
              int fitThreads) {
  for (size_t i = 0; i < ord.size(); i++) map->order[i] = marks[ord[i]];
  computeMapLlhdFast(map, work, fitThreads);
}

// The move of the single marker at position from to position to.
move_t longMove(int from, int to) {
  move_t mv;
  mv.from = from;
  mv.to = to;
  mv.lo = std::min(from, to);
  mv.hi = std::max(from, to);
  return mv;
}

// Scores moves[0..] (or those listed in `which`) on the threads, each with
// `iters` EM steps of its stretch, into scores (same indices as moves).
void scoreMoves(const chain_t &c, const pairMatrix_t &pm, const std::vector<move_t> &moves,
                const std::vector<int> *which, int iters, bool split, int threads,
                std::vector<scratch_t> &scratch, std::vector<prob_t> &scores) {
  int count = which ? static_cast<int>(which->size()) : static_cast<int>(moves.size());
  parallelForWorkers(count, threads, [&](int64_t k, int worker) {
    int i = which ? (*which)[k] : static_cast<int>(k);
    scratch_t &s = scratch[worker];
    moveSequence(c, moves[i], s.seq);
    scores[i] = scoreStretch(c, pm, moves[i].lo, moves[i].hi, s, iters, split);
  });
}

// The moves worth their full score: those whose screened score (fewer EM
// steps, which can only lower it) comes within `slack` of a gain, at most
// `keep` of them, the best first (the first of equals).
std::vector<int> promising(const std::vector<prob_t> &screened, prob_t cur, prob_t slack, int keep) {
  std::vector<int> which;
  for (int i = 0; i < static_cast<int>(screened.size()); i++)
    if (screened[i] > cur + MinGain - slack) which.push_back(i);
  std::stable_sort(which.begin(), which.end(), [&](int a, int b) { return screened[a] > screened[b]; });
  if (static_cast<int>(which.size()) > keep) which.resize(keep);
  return which;
}

}  // namespace

bool orderLargeGroup(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                     const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                     largeOrderStats_t *stats, const largeOrderParams_t &params) {
  if (n < 1 || pm.n != n || pm.theta.size() != static_cast<size_t>(n) * n) return false;
  *order = startPath(pm, seed, params.numStarts, numThreads);
  if (!split || n < 4)
    return refineLargeOrder(map, order, ped, marks, n, pm, split, seed, numThreads, stats, params);
  // Separate parents: the starts differ most in their folds, which the long
  // and block moves settle; the window moves that take most of the time then
  // only polish, so they go on from the most likely probe alone. The starts:
  // the plain path, the parents' merged paths, and those merged paths on
  // the distances above the markers' noise floors (far better ordered among
  // dense markers of mixed types, worse where a few markers are much
  // noisier than the rest, so only ever one start of three).
  std::vector<std::vector<int>> starts = {
      *order, startPathByParent(pm, marks, ped->numInds, seed, params.numStarts, numThreads),
      startPathByParent(pm, marks, ped->numInds, seed, params.numStarts, numThreads, true)};
  largeOrderParams_t probe = params;
  probe.probe = 1;
  probe.probed = 0;
  // The probes of a group of up to ProbesSideBySide markers run side by
  // side, each calling on the pool threads it finds free: much of such a
  // probe is serial (taking moves, refits). A larger group's probes keep the
  // threads busy on their own, and side by side they would need their
  // tables three times over. A probe gives the same result on any number of
  // threads.
  const int numStarts = static_cast<int>(starts.size());
  const int probeThreads = resolveThreads(numThreads);
  std::vector<char> probedOk(numStarts, 0), repeat(numStarts, 0);
  std::vector<prob_t> probeLlhd(numStarts, 0);
  std::vector<largeOrderStats_t> probeStats(numStarts);
  // Repeats are found before the probes, which refine their starts in place
  // (by-parent paths fall back to the plain one, and the noise floors are
  // not taken above the distance table's size).
  for (int i = 0; i < numStarts; i++)
    repeat[i] = std::find(starts.begin(), starts.begin() + i, starts[i]) != starts.begin() + i;
  parallelFor(numStarts, n <= ProbesSideBySide ? numStarts : 1, [&](int64_t i) {
    if (repeat[i]) return;
    map_t probed;
    probedOk[i] = refineLargeOrder(&probed, &starts[i], ped, marks, n, pm, split, seed, probeThreads,
                                   &probeStats[i], probe);
    if (probedOk[i]) {
      probeLlhd[i] = probed.logLlhd;
      freeMap(&probed);
    }
  });
  int best = -1;
  for (int i = 0; i < numStarts; i++) {
    if (repeat[i]) continue;
    if (!probedOk[i]) return false;
    if (best < 0 || probeLlhd[i] > probeLlhd[best]) best = i;
  }
  const largeOrderStats_t &bestStats = probeStats[best];
  *order = starts[best];
  largeOrderParams_t rest = params;
  rest.probed = 1;
  rest.probe = 0;
  largeOrderStats_t restStats;
  if (!refineLargeOrder(map, order, ped, marks, n, pm, split, seed, numThreads, &restStats, rest))
    return false;
  if (stats) {
    *stats = restStats;
    stats->startLlhd = bestStats.startLlhd;
    stats->sweeps += bestStats.sweeps;
    stats->candidates += bestStats.candidates;
    stats->accepted += bestStats.accepted;
  }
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
  layOutChain(c, marks, n, K);
  if (split) {
    c.informs.resize(n);
    for (int i = 0; i < n; i++)
      c.informs[i] = static_cast<char>((informsParent(marks[i], K, 1) ? 1 : 0) |
                                       (informsParent(marks[i], K, 2) ? 2 : 0));
  }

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
  // The screen pays where a candidate costs four states' worth (separate
  // parents); a shared map scores every candidate in full, as it always has.
  int screenIters = split ? std::max(0, std::min(params.emIters, params.screenIters)) : params.emIters;
  std::vector<char> changed(n, 1), changedBefore;  // positions moved in this and the last sweep

  for (int sweep = 0; sweep < params.maxSweeps; sweep++) {
    loadChain(c, &best, bestOrd, threads);
    c.excess = pairExcess(c, pm);
    prob_t cur = chainLlhd(c);
    long acceptedBefore = st.accepted;
    changedBefore.swap(changed);
    changed.assign(n, 0);
    // Long moves of single markers: screened and scored on the threads
    // against the tables as they stand; only the gaining ones are scored
    // again, one after another, on the tables the moves before them left.
    // (A probed order has just had these and the block moves.)
    bool folds = !(sweep == 0 && params.probed);
    // The probes keep the screen of both parents alike: they compare starts
    // by their folds, and with the screen by parent there too one of three
    // simulated families ended far below its true order, its map 9% long.
    bool byParent = split && params.byParent && !params.probe;
    if (folds && params.longShift > window) {
      std::vector<int> dest(n, -1);
      std::vector<prob_t> gained(n, 0.0);
      parallelForWorkers(n, threads, [&](int64_t i, int worker) {
        int to = screenLongMove(c, pm, (int)i, window, params.longShift, byParent);
        dest[i] = to;
        if (to < 0) return;
        scratch_t &s = scratch[worker];
        moveSequence(c, longMove((int)i, to), s.seq);
        gained[i] =
            scoreStretch(c, pm, std::min((int)i, to), std::max((int)i, to), s, params.emIters, split != 0) -
            cur;
      });
      std::vector<int> movers;  // markers, in their order before the moves
      for (int i = 0; i < n; i++) {
        if (dest[i] < 0) continue;
        st.candidates++;
        if (gained[i] > MinGain) movers.push_back(c.ord[i]);
      }
      for (int x : movers) {
        int i = c.pos[x];
        int to = screenLongMove(c, pm, i, window, params.longShift, byParent);
        if (to < 0) continue;
        move_t mv = longMove(i, to);
        scratch_t &s = scratch[0];
        moveSequence(c, mv, s.seq);
        prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
        if (!(got > cur + MinGain)) continue;
        takeMove(c, mv, s);
        cur = got;
        st.accepted++;
        std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
        forwardRange(c, mv.lo, n - 1, threads);
        backwardRange(c, mv.hi, 0, threads);
      }
    }
    // Blocks between breakpoints: scored side by side on the tables as they
    // stand, then the gaining ones taken best first, each scored again on
    // the tables its predecessors left.
    for (int round = 0; folds && round < MaxBlockRounds; round++) {
      breakpointMoves(c, moves);
      if (split && params.segments) segmentMoves(c, pm, threads, moves);
      if (split && params.zips) zipMoves(c, pm, moves);
      // After the first sweep only blocks near a move of this or the last
      // sweep are tried again: elsewhere nothing but the refit has changed.
      if (sweep > 0) {
        auto near = [&](const move_t &mv) {
          int from = std::max(0, mv.lo - NearMove), to = std::min(n - 1, mv.hi + NearMove);
          for (int p = from; p <= to; p++)
            if (changedBefore[p] || changed[p]) return true;
          return false;
        };
        moves.erase(std::remove_if(moves.begin(), moves.end(), [&](const move_t &mv) { return !near(mv); }),
                    moves.end());
      }
      int numMoves = static_cast<int>(moves.size());
      scores.assign(moves.size(), 0.0);
      scoreMoves(c, pm, moves, nullptr, screenIters, split != 0, threads, scratch, scores);
      std::vector<int> gaining = promising(scores, cur, ScreenSlack, numMoves);
      if (screenIters < params.emIters)
        scoreMoves(c, pm, moves, &gaining, params.emIters, split != 0, threads, scratch, scores);
      st.candidates += numMoves;
      gaining.erase(
          std::remove_if(gaining.begin(), gaining.end(), [&](int i) { return !(scores[i] > cur + MinGain); }),
          gaining.end());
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
        forwardRange(c, mv.lo, n - 1, threads);
        backwardRange(c, mv.hi, 0, threads);
      }
      if (acceptedHere == 0) break;
    }
    int fwdValid = n - 1;
    // Batches start at a drawn offset, so that sweeps differ in how moves are grouped.
    int p = -randInt(&rng, BatchSize);
    int retries = 0;
    while (!params.probe && p < n) {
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
      // Screened with fewer EM steps; the most promising scored in full.
      scoreMoves(c, pm, moves, nullptr, screenIters, split != 0, threads, scratch, scores);
      std::vector<int> top = promising(scores, cur, ScreenSlack, ScreenKeep);
      if (screenIters < params.emIters)
        scoreMoves(c, pm, moves, &top, params.emIters, split != 0, threads, scratch, scores);
      st.candidates += numMoves;
      int bestMove = -1;
      for (int i : top)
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
    if (gain < 0.01 || params.probe) break;
  }
  copyMap(map, &best);
  *order = bestOrd;
  freeMap(&best);
  return true;
}

}  // namespace qorv
