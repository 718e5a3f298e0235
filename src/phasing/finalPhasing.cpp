// The threshold search around the exact search, and the final linking of the
// direct groups it leaves apart by the strongest two-point evidence between them.
#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "data/ped.h"
#include "phasing/Phasing.h"
#include "twopoint/twoPointPacked.h"
#include "util/threadPool.h"

namespace qorv {

bool phasingFromRelations(const linkageRelations *relations, solution_t *pSwaps, int maxNumFrontier) {
  std::vector<int> order = findNodeOrder(relations);
  std::optional<solution_t> sol = maxLlhdPhases(relations, order, maxNumFrontier);
  if (!sol) return false;
  *pSwaps = std::move(*sol);
  return true;
}

bool phasingFromThreshRelations(const linkageRelations *relations, double thresh, solution_t *pSwaps,
                                int maxNumFrontier) {
  std::unique_ptr<linkageRelations> thinned = threshRelations(relations, thresh);
  return phasingFromRelations(thinned.get(), pSwaps, maxNumFrontier);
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

// Links the groups of the pairs of row i in the order of j.
void linkRow(const std::vector<markerId> &ids, const std::vector<int> &groupOf, int i,
             const std::vector<pairEstimate_t> &row, std::vector<link_t> &links) {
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
                     std::vector<link_t> &links, int numThreads) {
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
  std::vector<link_t> links(count > 1 ? linkIndex(count, 0) : 0);
  for (int i = 1; i < count; i++) {
    for (int j = 0; j < i; j++) {
      link_t &link = links[linkIndex(i, j)];
      link.ndx1 = i;
      link.ndx2 = j;
    }
  }
  collectEvidence(ped, *rels->markerIds, groupOf, links, numThreads);
  // Stable, so that links of equal strength keep their order on every platform.
  std::stable_sort(links.begin(), links.end(),
                   [](const link_t &a, const link_t &b) { return compareLinks(&a, &b) < 0; });

  std::vector<relPhase_t> relPhases(count);
  for (int g = 0; g < count; g++) relPhases[g] = relPhase_t{g, false};
  for (const link_t &link : links) {
    bool p = link.parity;
    int root1 = findRootRelPhase(relPhases, link.ndx1, &p);
    int root2 = findRootRelPhase(relPhases, link.ndx2, &p);
    if (root1 != root2) relPhases[root2] = relPhase_t{root1, p};
  }

  solution_t bits = newSolution(rels->numNodes);
  for (int n = 0; n < rels->numNodes; n++) {
    bool parity = false;
    findRootRelPhase(relPhases, groupOf[n], &parity);
    setSolution(bits, n, parity);
  }
  swapPhases(ped, bits, rels, resultSwaps);
}

namespace {

// Runs one search and records it.
bool tryPhasing(const linkageRelations *g, double thresh, bool thinned, solution_t *pSwaps,
                int maxNumFrontier, std::vector<phasingTry_t> *tries) {
  bool solved = thinned ? phasingFromThreshRelations(g, thresh, pSwaps, maxNumFrontier)
                        : phasingFromRelations(g, pSwaps, maxNumFrontier);
  if (tries) tries->push_back(phasingTry_t{thresh, solved});
  return solved;
}

}  // namespace

double phasingVaryWith(pedigree_t *ped, swap_t *resultSwaps, int maxNumFrontier,
                       std::vector<phasingTry_t> *tries, int numThreads) {
  const double StartThresh = 3.0, ThreshStep = 0.8, Halve = 0.5;
  const int NumBisections = 3;
  solution_t sol;
  double t = StartThresh;
  double lower = 0, upper = 0;
  std::unique_ptr<linkageRelations> g = buildLinkageRelations(ped, t, resultSwaps, numThreads);
  if (tryPhasing(g.get(), t, false, &sol, maxNumFrontier, tries)) {
    // Lower the threshold, rebuilding the graph, until a search fails.
    while (true) {
      t = t - ThreshStep;
      g.reset();
      g = buildLinkageRelations(ped, t, resultSwaps, numThreads);
      if (!tryPhasing(g.get(), t, false, &sol, maxNumFrontier, tries)) {
        lower = t >= 0 ? t : 0.0;
        upper = t + ThreshStep;
        break;
      }
      if (!(t > 0)) {
        swapPhases(ped, sol, g.get(), resultSwaps);
        return 0.0;
      }
    }
  } else {
    // Raise the threshold on the same graph; a graph without relations is always solved.
    do {
      t = t + ThreshStep;
    } while (!tryPhasing(g.get(), t, true, &sol, maxNumFrontier, tries));
    upper = t;
    lower = t - ThreshStep;
  }
  for (int k = 0; k < NumBisections; k++) {
    double mid = (upper + lower) * Halve;
    if (tryPhasing(g.get(), mid, true, &sol, maxNumFrontier, tries)) {
      upper = mid;
    } else {
      lower = mid;
    }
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
