// The threshold search around the exact search, and the final linking of the
// direct groups it leaves apart by the strongest two-point evidence between them.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "data/ped.h"
#include "phasing/Phasing.h"
#include "twopoint/twoPointPacked.h"
#include "util/parallel.h"
#include "util/threadPool.h"

namespace qorv {

bool phasingFromRelations(const linkageRelations *relations, solution_t *pSwaps, int maxNumFrontier,
                          int numThreads) {
  std::vector<int> order = findNodeOrderFast(relations, numThreads);
  std::optional<solution_t> sol = maxLlhdPhasesFast(relations, order, maxNumFrontier);
  if (!sol) return false;
  *pSwaps = std::move(*sol);
  return true;
}

bool phasingFromThreshRelations(const linkageRelations *relations, double thresh, solution_t *pSwaps,
                                int maxNumFrontier, int numThreads) {
  std::unique_ptr<linkageRelations> thinned = threshRelations(relations, thresh);
  return phasingFromRelations(thinned.get(), pSwaps, maxNumFrontier, numThreads);
}

void swapPhases(pedigree_t *ped, const solution_t &swaps, const linkageRelations *rels, swap_t *resultSwaps) {
  const std::vector<markerId> &ids = *rels->markerIds;
  for (int i = 0; i < ped->numMarks; i++) {
    marker_t *mark = &ped->markers[i];
    if (ids[i].fatherNode != -1 && testSolution(swaps, ids[i].fatherNode)) {
      swapPaternalPhase(mark, ped->numInds);
      if (resultSwaps) resultSwaps[i] ^= SwapFath;
    }
    if (ids[i].motherNode != -1 && testSolution(swaps, ids[i].motherNode)) {
      swapMaternalPhase(mark, ped->numInds);
      if (resultSwaps) resultSwaps[i] ^= SwapMoth;
    }
  }
}

namespace {

size_t linkIndex(int i, int j) { return size_t(i) * size_t(i - 1) / 2 + size_t(j); }

// Direct group number per node: groups numbered by increasing representative.
std::vector<int> numberDirectGroups(const linkageRelations *rels, int *pCount) {
  std::vector<int> reps = findDirectGroups(rels);
  std::vector<int> numberOfRep(rels->numNodes, -1);
  int count = 0;
  for (int n = 0; n < rels->numNodes; n++) {
    if (reps[n] == n) numberOfRep[n] = count++;
  }
  for (int n = 0; n < rels->numNodes; n++) reps[n] = numberOfRep[reps[n]];
  *pCount = count;
  return reps;
}

// The two-point estimates of one marker pair for the final linking.
struct pairEstimate_t {
  double theta = 0, lod = 0, thetaTwist = 0, lodTwist = 0;
};

// The estimates of the pairs (i, j), j < i, of one row and their messages.
struct estimateRow_t {
  std::vector<pairEstimate_t> pairs;
  estimateMessages_t messages;
};

// Estimates row i from the packed markers, which must be those of the phases
// as they are now (after swapPhases).
void estimateRow(const packedSet_t &set, const std::vector<markerId> &ids, int i, estimateRow_t *row) {
  row->messages.pairs.clear();
  if (row->pairs.size() < static_cast<size_t>(i)) row->pairs.resize(i);
  for (int j = 0; j < i; j++) {
    bool father = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
    bool mother = ids[i].motherNode != -1 && ids[j].motherNode != -1;
    if (!father && !mother) continue;
    pairEstimate_t &e = row->pairs[j];
    e.theta = packedUnphased2Pt(set, i, j, 0, &e.lod, &row->messages);
    if (father && mother) e.thetaTwist = packedUnphased2Pt(set, i, j, 1, &e.lodTwist, &row->messages);
  }
}

// The links that received evidence (strength above 0), by linkIndex: the
// others all keep strength 0 and parity false, and need not be stored.
typedef std::unordered_map<size_t, link_t> evidence_t;

// linkGroups on the stored links: an absent link has strength 0.
void linkGroups(evidence_t &links, int i, int j, double strength, bool parity) {
  if (i == j) return;
  if (i < j) std::swap(i, j);
  size_t key = linkIndex(i, j);
  auto it = links.find(key);
  if (it == links.end()) {
    if (strength > 0.0) links.emplace(key, link_t{i, j, strength, parity});
  } else if (strength > it->second.strength) {
    it->second.strength = strength;
    it->second.parity = parity;
  }
}

// Links the groups of the pairs of row i in the order of j.
void linkRow(const std::vector<markerId> &ids, const std::vector<int> &groupOf, int i,
             const std::vector<pairEstimate_t> &row, evidence_t &links) {
  for (int j = 0; j < i; j++) {
    bool father = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
    bool mother = ids[i].motherNode != -1 && ids[j].motherNode != -1;
    if (!father && !mother) continue;
    double lod = row[j].lod, theta = row[j].theta;
    if (father && mother) {
      double lodTwist = row[j].lodTwist, thetaTwist = row[j].thetaTwist;
      bool twist = lodTwist > lod;
      double selected = twist ? thetaTwist : theta;
      linkGroups(links, groupOf[ids[i].motherNode], groupOf[ids[j].motherNode], lod,
                 (selected > 0.5) != twist);
      linkGroups(links, groupOf[ids[i].fatherNode], groupOf[ids[j].fatherNode], lod, selected > 0.5);
    } else if (father) {
      linkGroups(links, groupOf[ids[i].fatherNode], groupOf[ids[j].fatherNode], lod, theta > 0.5);
    } else {
      linkGroups(links, groupOf[ids[i].motherNode], groupOf[ids[j].motherNode], lod, theta > 0.5);
    }
  }
}

// Links the groups of every marker pair, row by row and within a row in the
// order of j. The markers are packed here, after the phases were swapped;
// rows are estimated ahead on the pool and linked in order as they arrive.
void collectEvidence(const pedigree_t *ped, const std::vector<markerId> &ids, const std::vector<int> &groupOf,
                     evidence_t &links, int numThreads) {
  if (ped->numMarks < 2) return;
  packedSet_t set;
  buildPackedSet(&set, ped, ped->numMarks);
  std::vector<estimateRow_t> slots(pipelineSlots(numThreads));
  orderedPipeline(
      ped->numMarks - 1, numThreads,
      [&](int64_t item, int s) { estimateRow(set, ids, static_cast<int>(item) + 1, &slots[s]); },
      [&](int64_t item, int s) {
        printEstimateMessages(&slots[s].messages);
        linkRow(ids, groupOf, static_cast<int>(item) + 1, slots[s].pairs, links);
        return true;
      });
}

}  // namespace

void linkGroups(std::vector<link_t> &links, int i, int j, double strength, bool parity) {
  if (i == j) return;
  link_t &link = links[i > j ? linkIndex(i, j) : linkIndex(j, i)];
  if (strength > link.strength) {
    link.strength = strength;
    link.parity = parity;
  }
}

int compareLinks(const link_t *p1, const link_t *p2) {
  if (p1->strength > p2->strength) return -1;
  if (p1->strength < p2->strength) return 1;
  return 0;
}

int findRootRelPhase(const std::vector<relPhase_t> &relPhases, int ndx, bool *pParity) {
  while (relPhases[ndx].group != ndx) {
    if (pParity) *pParity = *pParity != relPhases[ndx].parity;
    ndx = relPhases[ndx].group;
  }
  return ndx;
}

void finalPhasing(const linkageRelations *rels, pedigree_t *ped, swap_t *resultSwaps, int numThreads) {
  int count = 0;
  std::vector<int> groupOf = numberDirectGroups(rels, &count);
  evidence_t evidence;
  collectEvidence(ped, *rels->markerIds, groupOf, evidence, numThreads);
  // All count (count - 1) / 2 links sorted by strength, strongest first, and
  // equal ones in the order of their index: first those with evidence...
  std::vector<std::pair<size_t, link_t>> strong(evidence.begin(), evidence.end());
  evidence.clear();
  std::sort(strong.begin(), strong.end(), [](const auto &a, const auto &b) {
    int c = compareLinks(&a.second, &b.second);
    return c != 0 ? c < 0 : a.first < b.first;
  });
  std::vector<relPhase_t> relPhases(count);
  for (int g = 0; g < count; g++) relPhases[g] = relPhase_t{g, false};
  auto join = [&relPhases](const link_t &link) {
    bool p = link.parity;
    int root1 = findRootRelPhase(relPhases, link.ndx1, &p);
    int root2 = findRootRelPhase(relPhases, link.ndx2, &p);
    if (root1 != root2) relPhases[root2] = relPhase_t{root1, p};
  };
  for (const auto &entry : strong) join(entry.second);
  // ... then those of strength 0, (1, 0), (2, 0), (2, 1), (3, 0), ... Once
  // the links of group i are done, groups 0 to i are one set; so among the
  // links of group i only the first of strength 0 can join anything, and
  // only when no link with evidence joined i to a lower group, in which
  // case that first one is (i, 0).
  for (int i = 1; i < count; i++) join(link_t{i, 0, 0.0, false});

  solution_t bits = newSolution(rels->numNodes);
  for (int n = 0; n < rels->numNodes; n++) {
    bool parity = false;
    findRootRelPhase(relPhases, groupOf[n], &parity);
    setSolution(bits, n, parity);
  }
  swapPhases(ped, bits, rels, resultSwaps);
}

namespace {

// Trials of the raising and the bisection that run side by side. The
// threshold search is a chain of exact searches, each decided by the ones
// before; the next few are run ahead on the threads as if the chain went
// each possible way, and only those the serial search would have made are
// kept, in its order, so the phases and the recorded trials are the same at
// every thread count. Each search holds
// up to 2^maxNumFrontier partial solutions, which bounds how many run at once.
const int MaxSideBySide = 4;

// One search of the chain. graph: made for the trial (the lowering steps),
// else null and the trial thins the shared graph.
struct trial_t {
  double thresh = 0;
  bool solved = false;
  solution_t sol;
  std::unique_ptr<linkageRelations> graph;
};

// Runs the trials on up to `side` threads: each lowering trial takes the
// graph a build at its threshold would give (from the pool when the pool
// holds it, else built) and searches it whole; the others search `shared`
// thinned at their threshold.
void runTrials(std::vector<trial_t> *trials, const pedigree_t *ped, const relationPool_t *pool,
               const linkageRelations *shared, int maxNumFrontier, int side, int numThreads) {
  parallelFor(static_cast<int64_t>(trials->size()), side, [&](int64_t i) {
    trial_t &t = (*trials)[i];
    if (!shared) {
      // The informativeness codes a build would write are those the pool's build wrote already.
      t.graph = t.thresh >= pool->floor ? relationsFromPool(*pool, t.thresh)
                                        : buildLinkageRelations(ped, t.thresh, nullptr, numThreads);
      t.solved = phasingFromRelations(t.graph.get(), &t.sol, maxNumFrontier, numThreads);
    } else {
      t.solved = phasingFromThreshRelations(shared, t.thresh, &t.sol, maxNumFrontier, numThreads);
    }
  });
}

// What a build of the graph would have printed: the pool's messages, again.
void replayMessages(const relationPool_t &pool) {
  estimateMessages_t copy = pool.messages;
  printEstimateMessages(&copy);
}

void record(std::vector<phasingTry_t> *tries, const trial_t &t) {
  if (tries) tries->push_back(phasingTry_t{t.thresh, t.solved});
}

}  // namespace

double phasingVaryWith(pedigree_t *ped, swap_t *resultSwaps, int maxNumFrontier,
                       std::vector<phasingTry_t> *tries, int numThreads) {
  const double StartThresh = 3.0, ThreshStep = 0.8, Halve = 0.5;
  const int NumBisections = 3;
  int side = std::min(resolveThreads(numThreads), MaxSideBySide);
  solution_t sol;
  double t = StartThresh;
  double lower = 0, upper = 0;
  // The pair estimates do not depend on the threshold: they are made once,
  // for the graphs down to the lowest positive threshold the lowering can
  // try (computed as the lowering computes it); a graph below it is built.
  double floor = StartThresh;
  for (double u = StartThresh - ThreshStep; u > 0; u = u - ThreshStep) floor = u;
  relationPool_t pool;  // the estimates, not the threads
  buildRelationPool(&pool, ped, floor, resultSwaps, numThreads);
  replayMessages(pool);
  std::unique_ptr<linkageRelations> g = relationsFromPool(pool, t);
  bool solved = phasingFromRelations(g.get(), &sol, maxNumFrontier, numThreads);
  if (tries) tries->push_back(phasingTry_t{t, solved});
  // Lowers the threshold, rebuilding the graph, until a search fails (then
  // true, with the bisection's bounds and graph); the steps down to the
  // last one (at or below 0) are known in advance. False when every step
  // was solved: the phases of the last are then applied.
  auto lowerUntilFailure = [&]() {
    std::vector<trial_t> trials;
    do {
      t = t - ThreshStep;
      trials.emplace_back();
      trials.back().thresh = t;
    } while (t > 0);
    // One at a time: each lower threshold's graph is denser and costlier to
    // order than the one before, the order runs on the threads itself, and
    // the serial search seldom goes down to the lowest ones.
    const size_t lowerSide = 1;
    for (size_t from = 0; from < trials.size(); from += lowerSide) {
      std::vector<trial_t> batch;
      for (size_t i = from; i < std::min(trials.size(), from + lowerSide); i++)
        batch.push_back(std::move(trials[i]));
      runTrials(&batch, ped, &pool, nullptr, maxNumFrontier, 1, numThreads);
      for (trial_t &tr : batch) {
        if (tr.thresh >= pool.floor) replayMessages(pool);
        record(tries, tr);
        if (!tr.solved) {
          lower = tr.thresh >= 0 ? tr.thresh : 0.0;
          upper = tr.thresh + ThreshStep;
          g = std::move(tr.graph);
          return true;
        }
        sol = std::move(tr.sol);
        if (!(tr.thresh > 0)) {
          swapPhases(ped, sol, tr.graph.get(), resultSwaps);
          return false;
        }
      }
    }
    return false;  // not reached: the last step is at or below 0
  };
  if (solved) {
    if (!lowerUntilFailure()) return 0.0;
  } else {
    // Raise the threshold on the same graph; a graph without relations is always solved.
    pool.graph.reset();  // only g is thinned from here on
    while (true) {
      std::vector<trial_t> batch(side);
      for (trial_t &tr : batch) tr.thresh = t = t + ThreshStep;
      runTrials(&batch, ped, &pool, g.get(), maxNumFrontier, side, numThreads);
      auto found = std::find_if(batch.begin(), batch.end(), [](const trial_t &tr) { return tr.solved; });
      for (auto it = batch.begin(); it != batch.end() && it <= found; ++it) record(tries, *it);
      if (found == batch.end()) continue;
      sol = std::move(found->sol);
      upper = found->thresh;
      lower = found->thresh - ThreshStep;
      break;
    }
  }
  pool.graph.reset();  // the bisection thins g alone
  // The bisections a few levels at a time: every midpoint those levels can
  // reach (a tree: node k's children are 2k + 1 after a success, 2k + 2
  // after a failure), then the path the outcomes take through them.
  for (int done = 0; done < NumBisections;) {
    int levels = 1;
    while (levels < NumBisections - done && (2 << levels) - 1 <= side) levels++;
    int nodes = (1 << levels) - 1;
    std::vector<double> lo(nodes), hi(nodes);
    std::vector<trial_t> tree(nodes);
    lo[0] = lower;
    hi[0] = upper;
    for (int k = 0; k < nodes; k++) {
      double mid = (hi[k] + lo[k]) * Halve;
      tree[k].thresh = mid;
      if (2 * k + 2 < nodes) {
        lo[2 * k + 1] = lo[k];
        hi[2 * k + 1] = mid;
        lo[2 * k + 2] = mid;
        hi[2 * k + 2] = hi[k];
      }
    }
    runTrials(&tree, ped, &pool, g.get(), maxNumFrontier, side, numThreads);
    for (int k = 0, level = 0; level < levels; level++) {
      record(tries, tree[k]);
      if (tree[k].solved) {
        upper = tree[k].thresh;
        sol = std::move(tree[k].sol);
        k = 2 * k + 1;
      } else {
        lower = tree[k].thresh;
        k = 2 * k + 2;
      }
    }
    done += levels;
  }
  swapPhases(ped, sol, g.get(), resultSwaps);
  std::unique_ptr<linkageRelations> linked = threshRelations(g.get(), upper);
  finalPhasing(linked.get(), ped, resultSwaps, numThreads);
  return upper;
}

double phasingVary(pedigree_t *ped, swap_t *resultSwaps, int numThreads) {
  return phasingVaryWith(ped, resultSwaps, MaxNumFrontier, nullptr, numThreads);
}

}  // namespace qorv
