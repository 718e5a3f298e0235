// The threshold search around the exact search, and the final linking of the
// direct groups it leaves apart by the strongest two-point evidence between them.
#include "phasing/Phasing.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "data/ped.h"
#include "twopoint/twoPointFast.h"
#include "util/rowItems.h"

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

// The pairs (i, j) of row i, j < i, estimated side by side on numThreads
// threads, each into its own entry.
void estimateRow(const pedigree_t *ped, const std::vector<markerId> &ids, int i, int numThreads,
                 std::vector<pairEstimate_t> &row) {
  forEachRowItem(i, numThreads, [&](int j) {
    bool father = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
    bool mother = ids[i].motherNode != -1 && ids[j].motherNode != -1;
    if (!father && !mother) return;
    const marker_t *mi = &ped->markers[i], *mj = &ped->markers[j];
    pairEstimate_t &e = row[j];
    e.theta = compute2PtUnphasedFast(mi, mj, ped->numInds, 0, &e.lod);
    if (father && mother) e.thetaTwist = compute2PtUnphasedFast(mi, mj, ped->numInds, 1, &e.lodTwist);
  });
}

// Links the groups of every marker pair, row by row and within a row in the
// order of j; the estimates of each row are made first (estimateRow).
void collectEvidence(const pedigree_t *ped, const std::vector<markerId> &ids, const std::vector<int> &groupOf,
                     std::vector<link_t> &links, int numThreads) {
  std::vector<pairEstimate_t> row(ped->numMarks > 0 ? ped->numMarks : 0);
  for (int i = 1; i < ped->numMarks; i++) {
    estimateRow(ped, ids, i, numThreads, row);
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
