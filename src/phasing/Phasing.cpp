/*
 * Chooses which parental phases of a pedigree's markers to swap so that two-point linkage between
 * markers agrees. Each informative parent of a marker becomes a node, and marker pairs with enough
 * evidence become relations that score the ways their nodes' bits can differ. A node order with a
 * small frontier is found first, then a dynamic programme over partial solutions looks for the
 * best bits and gives up if its pruning may have lost a better answer. A threshold search repeats
 * this to find how weak the evidence may be, after which the remaining independent groups are
 * joined greedily by their strongest links.
 */
#include "phasing/Phasing.h"

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdio>

#include "data/ped.h"
#include "twopoint/twoPointFast.h"
#include "util/rowItems.h"

namespace qorv {

// ===========================================================================
// Relation graph

namespace {

// Nodes of every marker, father node first; stores the informativeness codes.
void numberNodes(const pedigree_t *ped, linkageRelations *rels, std::vector<markerId> &ids,
                 swap_t *resultSwaps) {
  // Node numbers depend on the pedigree alone, not on the threshold, so a solution found on one
  // graph still fits a graph rebuilt at another. The codes are assigned rather than merged, so a
  // rebuild wipes any swap bits already there. Two markers informative in both parents get father
  // nodes 0 and 2 and mother nodes 1 and 3.
  for (int i = 0; i < ped->numMarks; i++) {
    int mother = 0, father = 0;
    markerWhereInform(&ped->markers[i], ped->numInds, &mother, &father);
    if (father) ids[i].fatherNode = rels->numNodes++;
    if (mother) ids[i].motherNode = rels->numNodes++;
    if (resultSwaps) resultSwaps[i] = (mother ? InformMoth : 0) | (father ? InformFath : 0);
  }
}

}  // namespace

std::unique_ptr<linkageRelations> buildLinkageRelations(const pedigree_t *ped, double lodThresh,
                                                        swap_t *resultSwaps, int numThreads) {
  auto rels = std::make_unique<linkageRelations>();
  auto ids = std::make_shared<std::vector<markerId>>(ped->numMarks);
  numberNodes(ped, rels.get(), *ids, resultSwaps);
  rels->markerIds = ids;
  // The pairs of marker i are estimated side by side into a row, each into its
  // own entry, and the accepted ones are then appended in the order of j.
  int n = ped->numMarks;
  std::vector<relation> row(n);
  // Bytes rather than vector<bool>, whose packed bits would make threads writing neighbouring
  // entries race on a shared word.
  std::vector<char> accepted(n);
  for (int i = 0; i < n; i++) {
    // Item k stands for marker j = i + 1 + k: with n = 5 and i = 1 there are three items, for j =
    // 2, 3 and 4. Entries of row left from an earlier i do no harm, because accepted[j] is written
    // anew for each j above i.
    forEachRowItem(n - 1 - i, numThreads, [&](int k) {
      int j = i + 1 + k;
      bool motherPhase = (*ids)[i].motherNode != -1 && (*ids)[j].motherNode != -1;
      bool fatherPhase = (*ids)[i].fatherNode != -1 && (*ids)[j].fatherNode != -1;
      // A pair with no parent informative in both markers is turned down before any estimate is
      // made.
      accepted[j] = (motherPhase || fatherPhase) &&
                    buildRelation(ped, i, j, motherPhase, fatherPhase, &row[j], *ids, lodThresh);
    });
    for (int j = i + 1; j < n; j++)
      if (accepted[j]) rels->relations.push_back(row[j]);
  }
  rels->numRelations = static_cast<int>(rels->relations.size());
  // Fills in magnitude, which buildRelation leaves unset, and must run just once per graph.
  shiftRelations(rels.get());
  return rels;
}

// Fills rel from the two-point estimates and returns false, leaving rel untouched, when no
// estimate beats lodThresh. With both parents shared, theta 0.1 at lod 5 and thetaTwist 0.7 at
// lodTwist 2 give lods {5, 0, 2, 0}.
bool buildRelation(const pedigree_t *ped, int m1, int m2, bool motherPhase, bool fatherPhase, relation *rel,
                   const std::vector<markerId> &markIds, double lodThresh) {
  const marker_t *mk1 = &ped->markers[m1];
  const marker_t *mk2 = &ped->markers[m2];
  double lod = 0;
  double theta = compute2PtUnphasedFast(mk1, mk2, ped->numInds, 0, &lod);
  if (motherPhase && fatherPhase) {
    double lodTwist = 0;
    double thetaTwist = compute2PtUnphasedFast(mk1, mk2, ped->numInds, 1, &lodTwist);
    if (lodThresh >= lod && lodThresh >= lodTwist) return false;
    // The father pair has to come first: relationValue takes the first pair as the high bit of the
    // index into lods, so 1 means only the mothers differ and 2 only the fathers.
    rel->numNodePairs = 2;
    rel->nodeNdxs[0] = markIds[m1].fatherNode;
    rel->nodeNdxs[1] = markIds[m2].fatherNode;
    rel->nodeNdxs[2] = markIds[m1].motherNode;
    rel->nodeNdxs[3] = markIds[m2].motherNode;
    // Untwisted: both parents in coupling (0) or both in repulsion (3).
    rel->lods[0] = theta <= 0.5 ? lod : 0;
    rel->lods[3] = theta <= 0.5 ? 0 : lod;
    // Twisted: mothers apart, fathers together (1), or the reverse (2).
    rel->lods[1] = thetaTwist <= 0.5 ? lodTwist : 0;
    rel->lods[2] = thetaTwist <= 0.5 ? 0 : lodTwist;
    return true;
  }
  if (lodThresh >= lod) return false;
  rel->numNodePairs = 1;
  rel->nodeNdxs[0] = motherPhase ? markIds[m1].motherNode : markIds[m1].fatherNode;
  rel->nodeNdxs[1] = motherPhase ? markIds[m2].motherNode : markIds[m2].fatherNode;
  // With one pair only the first two node entries and the first two lods have a meaning; loops
  // must stop at numListed, or -1 would be used as an index.
  rel->nodeNdxs[2] = -1;
  rel->nodeNdxs[3] = -1;
  rel->lods[0] = theta <= 0.5 ? lod : 0;
  rel->lods[1] = theta <= 0.5 ? 0 : lod;
  rel->lods[2] = 0;
  rel->lods[3] = 0;
  return true;
}

// Moves each relation's best score into magnitude and leaves the lods at 0 or below: {5, 0, 2, 0}
// becomes magnitude 5 and {0, -5, -3, -5}. A partial solution's total can then only fall as
// relations are applied, which the pruning in prematureCollapse relies on. A second call would
// find a best of 0 and overwrite the magnitudes with it.
void shiftRelations(linkageRelations *relations) {
  for (relation &rel : relations->relations) {
    int numAlts = 1 << rel.numNodePairs;
    double best = 0.0;
    for (int a = 0; a < numAlts; a++) {
      if (rel.lods[a] > best) best = rel.lods[a];
    }
    rel.magnitude = best;
    for (int a = 0; a < numAlts; a++) rel.lods[a] -= best;
  }
}

// Keeps the relations stronger than thresh, with their lods already shifted. For a threshold of 0
// or more that is not below the one src was built with, this selects what a rebuild would accept,
// without the cost of new estimates. All nodes stay, so those that lose their relations become
// groups of their own and the numbering is unchanged.
std::unique_ptr<linkageRelations> threshRelations(const linkageRelations *src, double thresh) {
  auto copy = std::make_unique<linkageRelations>();
  copy->numNodes = src->numNodes;
  copy->markerIds = src->markerIds;
  for (const relation &rel : src->relations) {
    if (rel.magnitude > thresh) copy->relations.push_back(rel);
  }
  copy->numRelations = static_cast<int>(copy->relations.size());
  return copy;
}

// ===========================================================================
// Node ordering

namespace {

int numListed(const relation &rel) { return 2 * rel.numNodePairs; }

// Walks up to the node that is its own parent. Paths are not shortened on the way; replaceByRoots
// flattens them once all joins are made.
int findRoot(const std::vector<int> &parents, int node) {
  while (parents[node] != node) node = parents[node];
  return node;
}

std::vector<int> identityParents(int numNodes) {
  std::vector<int> parents(numNodes);
  for (int n = 0; n < numNodes; n++) parents[n] = n;
  return parents;
}

void replaceByRoots(std::vector<int> &parents) {
  std::vector<int> roots(parents.size());
  for (size_t n = 0; n < parents.size(); n++) roots[n] = findRoot(parents, static_cast<int>(n));
  parents.swap(roots);
}

}  // namespace

// Lists, for each node, the relations that name it. The indices ascend because relations are
// visited in order, and maxLlhdPhases applies them in that order.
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

// Joins all nodes a relation lists, fathers and mothers alike, since its score ties them together.
// The root r of the first node stays a root throughout because the other roots are hung below it.
std::vector<int> findGroups(const linkageRelations *rels) {
  std::vector<int> parents = identityParents(rels->numNodes);
  for (const relation &rel : rels->relations) {
    int r = findRoot(parents, rel.nodeNdxs[0]);
    for (int k = 1; k < numListed(rel); k++) parents[findRoot(parents, rel.nodeNdxs[k])] = r;
  }
  replaceByRoots(parents);
  return parents;
}

// Joins nodes only within a pair, so the father and mother sides of a relation stay apart unless
// other relations connect them. A single relation listing 0, 2, 1, 3 makes one group in findGroups
// but two here, {0, 2} and {1, 3}. Flipping all bits of such a group leaves each pair's
// equal-or-different state, and so each score, as it was.
std::vector<int> findDirectGroups(const linkageRelations *rels) {
  std::vector<int> parents = identityParents(rels->numNodes);
  for (const relation &rel : rels->relations) {
    for (int k = 0; k < rel.numNodePairs; k++) {
      int a = findRoot(parents, rel.nodeNdxs[2 * k]);
      int b = findRoot(parents, rel.nodeNdxs[2 * k + 1]);
      if (a != b) parents[a] = b;
    }
  }
  replaceByRoots(parents);
  return parents;
}

// Prefers the unvisited node with the most ties to visited ones, then the one that would complete
// the greatest magnitude of relations, then the one with the greatest total magnitude. The
// comparisons are strict, so a full tie goes to the lowest index and the order is reproducible.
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

// A count means two things: for an unvisited node its ties to visited nodes, for a visited one its
// ties to nodes still unvisited. The frontier is the visited nodes with a count above 0. For
// relations {0, 1} and {1, 2} visited in the order 0, 1, 2, the frontier is 1, then 1 (node 0
// leaves as node 1 enters), then 0.
void updateNumFrontierCrosses(const std::vector<bool> &used, std::vector<int> &numFrontierCrosses,
                              int *pNumFrontier, const std::vector<std::vector<int>> &relsNdx,
                              const linkageRelations *rels, int node) {
  // The node changes from unvisited to visited here, so its old count is dropped before the new
  // kind is counted.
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

// Credits a relation's magnitude once only one of its nodes is left unvisited, so that the node
// which would complete it looks attractive. The visited nodes are credited too, without effect, as
// pickNextNode skips them.
void updateNodeMagnitudes(std::vector<int> &numUnknowns, std::vector<double> &nodeMagnitudes,
                          const linkageRelations *rels, const std::vector<std::vector<int>> &relsNdx,
                          int node) {
  for (int r : relsNdx[node]) {
    if (--numUnknowns[r] != 1) continue;
    const relation &rel = rels->relations[r];
    for (int k = 0; k < numListed(rel); k++) nodeMagnitudes[rel.nodeNdxs[k]] += rel.magnitude;
  }
}

// Grows an order greedily from start until the frontier is empty, which means that the whole group
// of start has been visited. An isolated node gives an order of just itself and a maxFrontier of
// 0.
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

// Tries each node as a start and keeps, per group, the order with the smallest peak frontier, the
// first one on a tie. The peak matters because maxLlhdPhases holds two to the power of the
// frontier size in partial solutions.
std::vector<int> findNodeOrder(const linkageRelations *rels) {
  int numNodes = rels->numNodes;
  std::vector<std::vector<int>> relsNdx = computeRelsNdx(rels);
  std::vector<int> groups = findGroups(rels);
  std::vector<double> totals = computeNodeTotalMagnitudes(rels);
  // Indexed by representative node.
  std::vector<std::vector<int>> bestOrders(numNodes);
  // One more than any possible frontier, so the first order tried in a group is accepted.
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

// ===========================================================================
// Exact search

solution_t newSolution(int numNodes) { return solution_t((numNodes + 7) / 8, 0); }

// Bits are packed from the lowest upwards: position 10 is bit 2 of byte 1, mask 4.
void setSolution(solution_t &sol, int pos, bool val) {
  unsigned char mask = static_cast<unsigned char>(1u << (pos % 8));
  if (val) {
    sol[pos / 8] |= mask;
  } else {
    sol[pos / 8] &= static_cast<unsigned char>(~mask);
  }
}

bool testSolution(const solution_t &sol, int pos) { return (sol[pos / 8] >> (pos % 8)) & 1; }

// Reads one bit per pair, set when the pair's two nodes differ, with the first pair highest.
// Fathers that differ and mothers that agree give 2 * 1 + 0 = 2, so lods[2].
double relationValue(const relation &rel, const solution_t &sol) {
  int index = 0;
  for (int k = 0; k < rel.numNodePairs; k++) {
    index =
        2 * index + (testSolution(sol, rel.nodeNdxs[2 * k]) != testSolution(sol, rel.nodeNdxs[2 * k + 1]));
  }
  return rel.lods[index];
}

void applyRelation(const relation &rel, partialsState_t *st) {
  for (partial_t &p : st->partials) p.lod += relationValue(rel, p.solution);
}

// Keeps the rule that entry i of partials has, in bit p of i, the value chosen for
// frontierNodes[p]. The new node becomes the highest bit, 0 in the lower half and 1 in the upper,
// so the caller must append it at the end of frontierNodes and count it.
void doublePartials(partialsState_t *st, int nodeNdx) {
  size_t n = st->partials.size();
  st->partials.resize(2 * n);
  for (size_t i = 0; i < n; i++) {
    st->partials[n + i] = st->partials[i];
    setSolution(st->partials[i].solution, nodeNdx, false);
    setSolution(st->partials[n + i].solution, nodeNdx, true);
  }
}

// Drops one frontier position by keeping the better of the two entries that differ only in its
// bit; a tie keeps bit 0. With 8 entries and pos 1, the pairs (0, 2), (1, 3), (4, 6), (5, 7) go to
// entries 0 to 3. The chosen bit lives on in the survivor's solution.
void collapseNode(partialsState_t *st, int pos) {
  size_t s = size_t(1) << pos;
  size_t numBlocks = st->partials.size() / (2 * s);
  // Survivors move down in increasing order, so no unread entry is overwritten.
  for (size_t b = 0; b < numBlocks; b++) {
    for (size_t j = 0; j < s; j++) {
      size_t keep = b * 2 * s + j;
      size_t other = keep + s;
      if (st->partials[other].lod > st->partials[keep].lod) keep = other;
      size_t dst = b * s + j;
      // The test keeps an entry from being moved onto itself, which could lose its solution.
      if (dst != keep) st->partials[dst] = std::move(st->partials[keep]);
    }
  }
  st->partials.resize(st->partials.size() / 2);
  // Later positions move down by one, matching the halved index, so a caller walking the frontier
  // must look at the same pos again.
  st->frontierNodes.erase(st->frontierNodes.begin() + pos);
  st->numFrontiers--;
}

namespace {

// The highest total that the worse choice of position pos's bit reaches.
double maxMinLod(const partialsState_t *st, int pos) {
  // Collapsing this position throws away the worse entry of each pair, so the result is the best
  // total that would be lost. As relations add 0 or less, nothing discarded could have ended above
  // it.
  size_t s = size_t(1) << pos;
  double result = -DBL_MAX;
  for (size_t b = 0; b < st->partials.size(); b += 2 * s) {
    for (size_t j = 0; j < s; j++) {
      double a = st->partials[b + j].lod, c = st->partials[b + s + j].lod;
      double worse = a < c ? a : c;
      if (worse > result) result = worse;
    }
  }
  return result;
}

}  // namespace

// pThresh holds the best total that earlier forced collapses may have lost. Positions whose loss
// lies below it are removed freely, since they cannot make that bound worse. If none was and force
// is set, the position with the smallest loss goes and its loss becomes the new bound.
void prematureCollapse(partialsState_t *st, double *pThresh, bool force) {
  double best = DBL_MAX;
  int bestPos = -1;
  for (int p = 0; p < st->numFrontiers;) {
    double value = maxMinLod(st, p);
    if (*pThresh > value) {
      collapseNode(st, p);
      // A free collapse has already made room, so no forced one is needed. It also means best is
      // used only when no collapse in this call has changed the entries it was measured on.
      force = false;
      continue;
    }
    if (value < best) {
      best = value;
      bestPos = p;
    }
    p++;
  }
  if (!force || st->numFrontiers == 0) return;
  // Only a NaN score leaves no position chosen; eliminate the first one then
  // rather than let the frontier outgrow its limit.
  if (bestPos < 0) bestPos = 0;
  collapseNode(st, bestPos);
  *pThresh = best;
}

// True when no other visited node shares the direct group of node; the caller may have marked node
// itself as used already.
bool nodeIsArbitrary(const std::vector<int> &groups, int numNodes, const std::vector<bool> &used, int node) {
  for (int n = 0; n < numNodes; n++) {
    if (n != node && used[n] && groups[n] == groups[node]) return false;
  }
  return true;
}

// True when each relation still to be applied lists only unvisited nodes, so the scores of the
// groups visited so far are final.
bool isBetweenGroups(const std::vector<bool> &used, const std::vector<bool> &applied,
                     const linkageRelations *rels) {
  for (int r = 0; r < rels->numRelations; r++) {
    if (applied[r]) continue;
    const relation &rel = rels->relations[r];
    for (int k = 0; k < numListed(rel); k++) {
      if (used[rel.nodeNdxs[k]]) return false;
    }
  }
  return true;
}

namespace {

bool allVisited(const relation &rel, const std::vector<bool> &used) {
  for (int k = 0; k < numListed(rel); k++) {
    if (!used[rel.nodeNdxs[k]]) return false;
  }
  return true;
}

}  // namespace

// Visits the nodes in order and returns the best bits, or nullopt when a forced collapse may have
// discarded something better. An answer is thus either a proven maximum or none; maxNumFrontier
// trades memory and time against the chance of failure.
std::optional<solution_t> maxLlhdPhases(const linkageRelations *rels, const std::vector<int> &nodeOrder,
                                        int maxNumFrontier) {
  int numNodes = rels->numNodes;
  std::vector<bool> used(numNodes, false);
  std::vector<bool> applied(rels->numRelations, false);
  std::vector<int> directGroups = findDirectGroups(rels);
  std::vector<std::vector<int>> relsNdx = computeRelsNdx(rels);
  // Relations not yet applied that list each node; 0 = the node is complete.
  std::vector<int> pending(numNodes);
  for (int n = 0; n < numNodes; n++) pending[n] = static_cast<int>(relsNdx[n].size());
  double collapseThresh = -DBL_MAX;
  partialsState_t st;
  st.numNodes = numNodes;
  st.frontierNodes.reserve(numNodes);
  st.partials.push_back(partial_t{newSolution(numNodes), 0.0});

  for (int x : nodeOrder) {
    used[x] = true;
    if (nodeIsArbitrary(directGroups, numNodes, used, x)) {
      // First of its direct group: flipping a whole direct group changes no
      // score, so this node is the group's reference.
      for (partial_t &p : st.partials) setSolution(p.solution, x, false);
      // No relation can become complete here: one that lists x also lists its partner in the same
      // direct group, and that node is not visited yet.
      continue;
    }
    doublePartials(&st, x);
    st.frontierNodes.push_back(x);
    st.numFrontiers++;
    // Only relations listing x can have become complete; their indices ascend.
    for (int r : relsNdx[x]) {
      const relation &rel = rels->relations[r];
      if (applied[r] || !allVisited(rel, used)) continue;
      applyRelation(rel, &st);
      applied[r] = true;
      for (int k = 0; k < numListed(rel); k++) pending[rel.nodeNdxs[k]]--;
    }
    // Once all relations listing a node are applied, no later score depends on its bit, so keeping
    // the better choice is exact. This has to come before prematureCollapse, which would otherwise
    // raise the bound for positions that cost nothing.
    for (int p = 0; p < st.numFrontiers;) {
      if (pending[st.frontierNodes[p]] == 0) {
        collapseNode(&st, p);
      } else {
        p++;
      }
    }
    prematureCollapse(&st, &collapseThresh, st.numFrontiers > maxNumFrontier);
    if (st.numFrontiers == 0) {
      // Only one entry is left, and its total can only fall from here, so once the lost bound
      // exceeds it the search cannot prove its answer any more. An equal bound is accepted, as
      // what was lost could at best tie.
      if (collapseThresh > st.partials[0].lod) return std::nullopt;
      // The bound belongs to the groups just finished. Kept beyond them, it would be compared with
      // totals lowered by unrelated groups and could fail the search for no reason. While visited
      // nodes still have relations to come, it has to stay.
      if (isBetweenGroups(used, applied, rels)) collapseThresh = -DBL_MAX;
    }
  }
  if (st.numFrontiers != 0)
    fprintf(stderr, "Internal error: Wrong number of frontier nodes in finding phases.\n");
  return std::move(st.partials[0].solution);
}

// ===========================================================================
// Threshold search and final phasing

bool phasingFromRelations(const linkageRelations *relations, solution_t *pSwaps, int maxNumFrontier) {
  std::vector<int> order = findNodeOrder(relations);
  std::optional<solution_t> sol = maxLlhdPhases(relations, order, maxNumFrontier);
  // pSwaps keeps its previous content on failure; phasingVaryWith depends on this to hold on to
  // the last solution found.
  if (!sol) return false;
  *pSwaps = std::move(*sol);
  return true;
}

bool phasingFromThreshRelations(const linkageRelations *relations, double thresh, solution_t *pSwaps,
                                int maxNumFrontier) {
  std::unique_ptr<linkageRelations> thinned = threshRelations(relations, thresh);
  return phasingFromRelations(thinned.get(), pSwaps, maxNumFrontier);
}

// Swaps the phases whose node bit is set and toggles the matching flags. Because of the exclusive
// or, a phase swapped by the search and again by finalPhasing ends up recorded as not swapped.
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

// Position of the pair i > j in a triangle stored row by row: (3, 1) is at 3 + 1 = 4. With j = 0
// it is also the number of pairs among i items, 6 for i = 4, which finalPhasing uses as the size.
size_t linkIndex(int i, int j) { return size_t(i) * size_t(i - 1) / 2 + size_t(j); }

// Direct group number per node: groups numbered by increasing representative.
std::vector<int> numberDirectGroups(const linkageRelations *rels, int *pCount) {
  // Turns representatives into dense numbers: {2, 3, 2, 3} becomes {0, 1, 0, 1} with a count of 2.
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

// Records the two-point evidence of every marker pair sharing a parent.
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
    // The entry keeps values from an earlier row; collectEvidence skips the same pairs and so does
    // not read them.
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
        // In the twisted case the two parents have opposite parities: a selected theta of 0.1
        // makes the mothers' parity true (apart) and the fathers' false (together), and a theta
        // above 0.5 the reverse. Untwisted, both get the same parity.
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

// Keeps the strongest evidence between two groups, the first one seen on a tie. Parity reads the
// same in both directions, so i and j may come in either order; evidence within one group is
// ignored because its relative phases are already settled.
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

// Follows the links to the root and folds each parity on the way into *pParity, which the caller
// must have set beforehand. Starting from false gives the phase of ndx relative to its root.
int findRootRelPhase(const std::vector<relPhase_t> &relPhases, int ndx, bool *pParity) {
  while (relPhases[ndx].group != ndx) {
    if (pParity) *pParity = *pParity != relPhases[ndx].parity;
    ndx = relPhases[ndx].group;
  }
  return ndx;
}

// Joins the direct groups as a maximum spanning forest: links are taken from strongest to weakest,
// and one whose ends already share a root is passed over even if its parity disagrees. The
// evidence is measured on ped as it stands, so the swaps of the search must have been applied
// before.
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
    // After both walks p is the parity of root2 relative to root1: the link's own parity combined
    // with those of both paths. A link parity of true with path parities false and true gives
    // false, so root2 is hung below root1 unswapped.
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

// Looks for a low threshold at which the exact search still succeeds, applies that solution and
// returns the threshold. Going down from 3.0 it tries 2.2, 1.4, 0.6 and -0.2; if the last is
// solved too, the result is 0. Failing at 1.4 brackets the limit between 1.4 and 2.2, and three
// bisections narrow that from 0.8 to 0.1.
double phasingVaryWith(pedigree_t *ped, swap_t *resultSwaps, int maxNumFrontier,
                       std::vector<phasingTry_t> *tries, int numThreads) {
  const double start = 3.0, step = 0.8, factor = 0.5;
  const int numBisections = 3;
  solution_t sol;
  double t = start;
  double lower = 0, upper = 0;
  std::unique_ptr<linkageRelations> g = buildLinkageRelations(ped, t, resultSwaps, numThreads);
  if (tryPhasing(g.get(), t, false, &sol, maxNumFrontier, tries)) {
    // Lower the threshold, rebuilding the graph, until a search fails.
    while (true) {
      t = t - step;
      // Frees the old graph first, so that two are not held in memory at once. A lower threshold
      // needs a rebuild because it can admit pairs the old graph left out.
      g.reset();
      g = buildLinkageRelations(ped, t, resultSwaps, numThreads);
      if (!tryPhasing(g.get(), t, false, &sol, maxNumFrontier, tries)) {
        lower = t >= 0 ? t : 0.0;
        upper = t + step;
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
      t = t + step;
    } while (!tryPhasing(g.get(), t, true, &sol, maxNumFrontier, tries));
    upper = t;
    lower = t - step;
  }
  for (int k = 0; k < numBisections; k++) {
    double mid = (upper + lower) * factor;
    // upper is the lowest threshold solved so far and sol its solution; a failed try moves only
    // lower and leaves sol alone.
    if (tryPhasing(g.get(), mid, true, &sol, maxNumFrontier, tries)) {
      upper = mid;
    } else {
      lower = mid;
    }
  }
  // Applied before finalPhasing, which then swaps whole direct groups on top. Those groups are
  // taken from the graph thinned at upper, the threshold sol belongs to, because only within them
  // has the search fixed the relative phases.
  swapPhases(ped, sol, g.get(), resultSwaps);
  std::unique_ptr<linkageRelations> linked = threshRelations(g.get(), upper);
  finalPhasing(linked.get(), ped, resultSwaps, numThreads);
  return upper;
}

double phasingVary(pedigree_t *ped, swap_t *resultSwaps, int numThreads) {
  return phasingVaryWith(ped, resultSwaps, kMaxNumFrontier, nullptr, numThreads);
}

}  // namespace qorv
