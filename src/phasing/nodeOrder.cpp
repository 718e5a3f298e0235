// The visiting order of the phase nodes for the exact search: a greedy walk
// per group that keeps the frontier of open nodes small.
#include <algorithm>
#include <cfloat>
#include <cstdio>
#include <vector>

#include "phasing/Phasing.h"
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

}  // namespace qorv
