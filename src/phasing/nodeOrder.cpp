// The visiting order of the phase nodes for the exact search: a greedy walk
// per group that keeps the frontier of open nodes small.
#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "phasing/Phasing.h"
#include "util/threadPool.h"
#include "util/unionFind.h"

namespace qorv {

std::vector<std::vector<int>> computeRelsNdx(const linkageRelations *rels) {
  std::vector<std::vector<int>> relsNdx(rels->numNodes);
  for (int r = 0; r < rels->numRelations; r++) {
    const relation &rel = rels->relations[r];
    for (int k = 0; k < numListed(rel); k++) relsNdx[rel.nodeNdxs[k]].push_back(r);
  }
  return relsNdx;
}

std::vector<double> computeNodeTotalMagnitudes(const linkageRelations *rels) {
  std::vector<double> totals(rels->numNodes, 0.0);
  for (const relation &rel : rels->relations) {
    for (int k = 0; k < numListed(rel); k++) totals[rel.nodeNdxs[k]] += rel.magnitude;
  }
  return totals;
}

std::vector<int> findGroups(const linkageRelations *rels) {
  unionFind_t sets(rels->numNodes);
  for (const relation &rel : rels->relations) {
    // The first node's root takes in the others: groups are numbered by it.
    int r = sets.find(rel.nodeNdxs[0]);
    for (int k = 1; k < numListed(rel); k++) {
      int other = sets.find(rel.nodeNdxs[k]);
      if (other != r) sets.attach(other, r);
    }
  }
  return sets.roots();
}

std::vector<int> findDirectGroups(const linkageRelations *rels) {
  unionFind_t sets(rels->numNodes);
  for (const relation &rel : rels->relations) {
    for (int k = 0; k < rel.numNodePairs; k++) sets.join(rel.nodeNdxs[2 * k], rel.nodeNdxs[2 * k + 1]);
  }
  return sets.roots();
}

int pickNextNode(const linkageRelations *rels, const std::vector<bool> &used,
                 const std::vector<int> &numFrontierCrosses, const std::vector<double> &nodeMagnitudes,
                 const std::vector<double> &nodeMagnitudes2) {
  int best = -1;
  int bestCrosses = -1;
  double bestMag = -DBL_MAX, bestMag2 = -DBL_MAX;
  for (int n = 0; n < rels->numNodes; n++) {
    if (used[n]) continue;
    bool better =
        numFrontierCrosses[n] > bestCrosses ||
        (numFrontierCrosses[n] == bestCrosses &&
         (nodeMagnitudes[n] > bestMag || (nodeMagnitudes[n] == bestMag && nodeMagnitudes2[n] > bestMag2)));
    if (!better) continue;
    best = n;
    bestCrosses = numFrontierCrosses[n];
    bestMag = nodeMagnitudes[n];
    bestMag2 = nodeMagnitudes2[n];
  }
  if (best < 0) fprintf(stderr, "Internal error: phasing: Picked a bad node: %d\n", best);
  return best;
}

void updateNumFrontierCrosses(const std::vector<bool> &used, std::vector<int> &numFrontierCrosses,
                              int *pNumFrontier, const std::vector<std::vector<int>> &relsNdx,
                              const linkageRelations *rels, int node) {
  numFrontierCrosses[node] = 0;
  for (int r : relsNdx[node]) {
    const relation &rel = rels->relations[r];
    for (int k = 0; k < numListed(rel); k++) {
      int y = rel.nodeNdxs[k];
      if (y == node) continue;
      if (used[y]) {
        if (--numFrontierCrosses[y] == 0) (*pNumFrontier)--;
      } else {
        numFrontierCrosses[y]++;
        if (numFrontierCrosses[node]++ == 0) (*pNumFrontier)++;
      }
    }
  }
}

void updateNodeMagnitudes(std::vector<int> &numUnknowns, std::vector<double> &nodeMagnitudes,
                          const linkageRelations *rels, const std::vector<std::vector<int>> &relsNdx,
                          int node) {
  for (int r : relsNdx[node]) {
    if (--numUnknowns[r] != 1) continue;
    const relation &rel = rels->relations[r];
    for (int k = 0; k < numListed(rel); k++) nodeMagnitudes[rel.nodeNdxs[k]] += rel.magnitude;
  }
}

std::vector<int> findNodeOrderFrom(const std::vector<double> &nodeTotalMagnitudes,
                                   const std::vector<std::vector<int>> &relsNdx, int start, int *maxFrontier,
                                   const linkageRelations *rels) {
  int numNodes = rels->numNodes;
  std::vector<bool> used(numNodes, false);
  std::vector<int> numFrontierCrosses(numNodes, 0);
  std::vector<double> nodeMagnitudes(numNodes, 0.0);
  std::vector<int> numUnknowns(rels->numRelations);
  for (int r = 0; r < rels->numRelations; r++) numUnknowns[r] = numListed(rels->relations[r]);
  int numFrontier = 0;
  *maxFrontier = 0;
  std::vector<int> order;
  int node = start;
  while (true) {
    order.push_back(node);
    used[node] = true;
    updateNumFrontierCrosses(used, numFrontierCrosses, &numFrontier, relsNdx, rels, node);
    updateNodeMagnitudes(numUnknowns, nodeMagnitudes, rels, relsNdx, node);
    *maxFrontier = std::max(*maxFrontier, numFrontier);
    if (numFrontier == 0 || static_cast<int>(order.size()) == numNodes) break;
    node = pickNextNode(rels, used, numFrontierCrosses, nodeMagnitudes, nodeTotalMagnitudes);
    if (node < 0) break;
  }
  return order;
}

std::vector<int> findNodeOrder(const linkageRelations *rels) {
  int numNodes = rels->numNodes;
  std::vector<std::vector<int>> relsNdx = computeRelsNdx(rels);
  std::vector<int> groups = findGroups(rels);
  std::vector<double> totals = computeNodeTotalMagnitudes(rels);
  // Indexed by representative node.
  std::vector<std::vector<int>> bestOrders(numNodes);
  std::vector<int> bestFrontiers(numNodes, numNodes + 1);
  for (int s = 0; s < numNodes; s++) {
    int maxFrontier = 0;
    std::vector<int> order = findNodeOrderFrom(totals, relsNdx, s, &maxFrontier, rels);
    int g = groups[s];
    if (maxFrontier < bestFrontiers[g]) {
      bestFrontiers[g] = maxFrontier;
      bestOrders[g].swap(order);
    }
  }
  std::vector<int> result;
  result.reserve(numNodes);
  for (int g = 0; g < numNodes; g++) result.insert(result.end(), bestOrders[g].begin(), bestOrders[g].end());
  if (static_cast<int>(result.size()) != numNodes) {
    fprintf(stderr, "Internal error: result in findNodeOrder is %d long, but should be %d\n",
            static_cast<int>(result.size()), numNodes);
  }
  return result;
}

namespace {

// Whether pickNextNode prefers node a to node b: more crossings, then more
// completion weight, then more total weight, then the lower number.
bool preferred(int a, int b, const std::vector<int> &crosses, const std::vector<double> &mags,
               const std::vector<double> &totals) {
  if (crosses[a] != crosses[b]) return crosses[a] > crosses[b];
  if (mags[a] != mags[b]) return mags[a] > mags[b];
  if (totals[a] != totals[b]) return totals[a] > totals[b];
  return a < b;
}

// The greedy runs of findNodeOrderFrom, with working arrays kept between runs
// and reset only where a run wrote. While the frontier is not empty the next
// node always has a crossing, so only the unplaced nodes with crossings (the
// fringe) are looked at.
// The incidences of every node as one array (the other node of each), in the
// order of its relations and their slots: walked far more often than the
// relations themselves are read.
// Each node's relations are its entries: entry e of node x, between
// entryFirst[x] and entryFirst[x + 1], is relation entryRel[e] with
// magnitude entryMag[e], whose other nodes are others[entryOthers[e] ..
// entryOthers[e + 1]).
struct incidences_t {
  std::vector<size_t> first;  // numNodes + 1 entries
  std::vector<int> others;
  std::vector<unsigned char> listed;  // per relation: numListed
  std::vector<size_t> entryFirst;
  std::vector<int> entryRel;
  std::vector<double> entryMag;
  std::vector<size_t> entryOthers;
};

incidences_t incidencesOf(const linkageRelations *rels, const std::vector<std::vector<int>> &relsNdx) {
  incidences_t inc;
  for (const relation &rel : rels->relations)
    inc.listed.push_back(static_cast<unsigned char>(numListed(rel)));
  inc.first.push_back(0);
  inc.entryFirst.push_back(0);
  for (int x = 0; x < rels->numNodes; x++) {
    for (int r : relsNdx[x]) {
      const relation &rel = rels->relations[r];
      inc.entryRel.push_back(r);
      inc.entryMag.push_back(rel.magnitude);
      inc.entryOthers.push_back(inc.others.size());
      for (int k = 0; k < numListed(rel); k++) {
        if (rel.nodeNdxs[k] != x) inc.others.push_back(rel.nodeNdxs[k]);
      }
    }
    inc.first.push_back(inc.others.size());
    inc.entryFirst.push_back(inc.entryRel.size());
  }
  inc.entryOthers.push_back(inc.others.size());
  return inc;
}

struct orderRuns_t {
  const linkageRelations *rels;
  const std::vector<std::vector<int>> *relsNdx;
  const incidences_t *inc;
  const std::vector<double> *totals;
  std::vector<bool> used;
  std::vector<int> crosses;
  std::vector<double> mags;
  std::vector<int> numUnknowns;
  std::vector<int> touchedRels;
  std::vector<int> fringe;
  std::vector<int> fringePos;  // -1 when not in the fringe

  orderRuns_t(const linkageRelations *r, const std::vector<std::vector<int>> *ndx, const incidences_t *in,
              const std::vector<double> *tot)
      : rels(r),
        relsNdx(ndx),
        inc(in),
        totals(tot),
        used(r->numNodes, false),
        crosses(r->numNodes, 0),
        mags(r->numNodes, 0.0),
        numUnknowns(r->numRelations, -1),
        fringePos(r->numNodes, -1) {}

  void leaveFringe(int n) {
    int at = fringePos[n];
    if (at < 0) return;
    fringe[at] = fringe.back();
    fringePos[fringe[at]] = at;
    fringe.pop_back();
    fringePos[n] = -1;
  }

  // Places node as findNodeOrderFrom does: updateNumFrontierCrosses, then
  // updateNodeMagnitudes.
  void place(int node, int *numFrontier) {
    used[node] = true;
    leaveFringe(node);
    crosses[node] = 0;
    for (size_t e = inc->first[node]; e < inc->first[node + 1]; e++) {
      int y = inc->others[e];
      if (used[y]) {
        if (--crosses[y] == 0) (*numFrontier)--;
      } else {
        if (crosses[y]++ == 0) {
          fringePos[y] = static_cast<int>(fringe.size());
          fringe.push_back(y);
        }
        if (crosses[node]++ == 0) (*numFrontier)++;
      }
    }
    // The weight also goes to the relation's placed nodes, where nothing
    // reads it any more.
    for (size_t e = inc->entryFirst[node]; e < inc->entryFirst[node + 1]; e++) {
      int r = inc->entryRel[e];
      if (numUnknowns[r] < 0) {
        numUnknowns[r] = inc->listed[r];
        touchedRels.push_back(r);
      }
      if (--numUnknowns[r] != 1) continue;
      for (size_t o = inc->entryOthers[e]; o < inc->entryOthers[e + 1]; o++)
        mags[inc->others[o]] += inc->entryMag[e];
    }
  }

  int next() const {
    int best = -1;
    for (int n : fringe) {
      if (best < 0 || preferred(n, best, crosses, mags, *totals)) best = n;
    }
    return best;
  }

  // One run from start, its order in *order. False, with the run left
  // unfinished, as soon as its largest frontier exceeds `bound`.
  bool run(int start, int bound, std::vector<int> *order, int *maxFrontier) {
    order->clear();
    int numFrontier = 0;
    *maxFrontier = 0;
    int node = start;
    bool finished = true;
    while (true) {
      order->push_back(node);
      place(node, &numFrontier);
      *maxFrontier = std::max(*maxFrontier, numFrontier);
      if (*maxFrontier > bound) {
        finished = false;
        break;
      }
      if (numFrontier == 0 || static_cast<int>(order->size()) == rels->numNodes) break;
      node = next();
      if (node < 0) {
        fprintf(stderr, "Internal error: phasing: Picked a bad node: %d\n", node);
        break;
      }
    }
    reset(*order);
    return finished;
  }

  void reset(const std::vector<int> &placed) {
    for (int n : placed) {
      for (size_t e = inc->first[n]; e < inc->first[n + 1]; e++) {
        crosses[inc->others[e]] = 0;
        mags[inc->others[e]] = 0.0;
      }
      used[n] = false;
      crosses[n] = 0;
      mags[n] = 0.0;
    }
    for (int n : fringe) fringePos[n] = -1;
    fringe.clear();
    for (int r : touchedRels) numUnknowns[r] = -1;
    touchedRels.clear();
  }
};

}  // namespace

std::vector<int> findNodeOrderFast(const linkageRelations *rels, int numThreads) {
  int numNodes = rels->numNodes;
  std::vector<std::vector<int>> relsNdx = computeRelsNdx(rels);
  std::vector<int> groups = findGroups(rels);
  std::vector<double> totals = computeNodeTotalMagnitudes(rels);
  incidences_t inc = incidencesOf(rels, relsNdx);
  // Every start's run, given up once its frontier exceeds the smallest
  // largest frontier of a finished run of its group: the start that wins
  // (smallest frontier, lowest start on ties) never exceeds it, whichever
  // runs finished first, so the threads change how much is done, not what.
  std::vector<std::atomic<int>> bestFrontiers(numNodes);
  for (std::atomic<int> &b : bestFrontiers) b.store(numNodes + 1);
  struct winner_t {
    int start = -1;
    int frontier = 0;
    std::vector<int> order;
  };
  std::vector<winner_t> winners(numNodes);  // per representative
  std::mutex winnersLock;
  // Any order of the starts gives the same result; starts of little total
  // weight (the ends of a chain of markers) tend to have small frontiers,
  // so they go first and give the others a tight bound early.
  std::vector<int> starts(numNodes);
  for (int n = 0; n < numNodes; n++) starts[n] = n;
  std::stable_sort(starts.begin(), starts.end(), [&](int a, int b) { return totals[a] < totals[b]; });
  int threads = std::max(1, std::min(numThreads, numNodes));
  std::vector<std::unique_ptr<orderRuns_t>> runs(threads);
  parallelForWorkers(numNodes, threads, [&](int64_t item, int worker) {
    int s = starts[item];
    if (!runs[worker]) runs[worker] = std::make_unique<orderRuns_t>(rels, &relsNdx, &inc, &totals);
    std::atomic<int> &best = bestFrontiers[groups[s]];
    std::vector<int> order;
    int maxFrontier = 0;
    if (!runs[worker]->run(s, best.load(), &order, &maxFrontier)) return;
    int seen = best.load();
    while (maxFrontier < seen && !best.compare_exchange_weak(seen, maxFrontier)) {
    }
    std::lock_guard<std::mutex> hold(winnersLock);
    winner_t &w = winners[groups[s]];
    if (w.start < 0 || maxFrontier < w.frontier || (maxFrontier == w.frontier && s < w.start)) {
      w.start = s;
      w.frontier = maxFrontier;
      w.order.swap(order);
    }
  });
  std::vector<int> result;
  result.reserve(numNodes);
  for (const winner_t &w : winners) result.insert(result.end(), w.order.begin(), w.order.end());
  if (static_cast<int>(result.size()) != numNodes) {
    fprintf(stderr, "Internal error: result in findNodeOrder is %d long, but should be %d\n",
            static_cast<int>(result.size()), numNodes);
  }
  return result;
}

}  // namespace qorv
