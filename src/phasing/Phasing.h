// Phasing of outbred families: the graph of pairwise linkage relations between
// phase nodes, the ordering of its nodes, the frontier-limited exact search for
// the most likely swap bits, the threshold search around it and the final
// linking of the pieces it leaves apart.
//
// A phase node is one marker in one informative parent. Its swap bit says
// whether that parent's phase swap is applied to that marker (1) or not (0).
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "data/genmap.h"
#include "twopoint/twoPointPacked.h"

namespace qorv {

// ---------------------------------------------------------------------------
// Relation graph

// The phase nodes of one marker; -1 when the marker is not informative in that parent.
struct markerId {
  int fatherNode = -1;
  int motherNode = -1;
};

// One edge between markers m1 < m2. Pair k is (nodeNdxs[2k], nodeNdxs[2k+1]),
// the nodes of m1 and m2 for one parent; with two pairs, pair 0 holds the
// father nodes and pair 1 the mother nodes. lods[alternative] scores each way
// of swapping (alternative bit of pair k set = the pair's bits differ, pair 0
// most significant); only the first 2^numNodePairs entries are used.
struct relation {
  int numNodePairs = 0;
  int nodeNdxs[4] = {-1, -1, -1, -1};
  double lods[4] = {0, 0, 0, 0};
  double magnitude = 0;  // LOD of the best alternative, >= 0, once shifted
};

// Nodes listed by rel: the two of each pair.
inline int numListed(const relation &rel) { return 2 * rel.numNodePairs; }

// The phasing graph. markerIds has one entry per marker of the data set and is
// shared (same array) by every thresholded copy of the graph.
struct linkageRelations {
  int numNodes = 0;
  std::shared_ptr<const std::vector<markerId>> markerIds;
  int numRelations = 0;
  std::vector<relation> relations;  // numRelations entries, in the order accepted
};

// Builds the shifted graph of a data set (read only): nodes numbered in marker
// order, father node before mother node; a relation for every pair sharing an
// informative parent whose LOD (or twisted LOD) is strictly above lodThresh.
// When resultSwaps (one entry per marker) is given, each entry is rewritten to
// the marker's informativeness code (InformMoth | InformFath bits, swap bits
// cleared). numThreads: threads on which the pairs are estimated; the graph
// is the same for every count.
std::unique_ptr<linkageRelations> buildLinkageRelations(const pedigree_t *ped, double lodThresh,
                                                        swap_t *resultSwaps, int numThreads = 1);

// The two-point estimates of a data set, made once for the graphs of several
// thresholds: the graph at `floor` with, per relation, the key a threshold
// must be below for a build at that threshold to accept the pair, and the
// messages the estimates gave (which a build prints each time).
struct relationPool_t {
  double floor = 0;
  std::unique_ptr<linkageRelations> graph;
  std::vector<double> keys;
  estimateMessages_t messages;
};

// Fills *pool from the data set (read only); resultSwaps as for
// buildLinkageRelations. The messages are kept, not printed.
void buildRelationPool(relationPool_t *pool, const pedigree_t *ped, double floor, swap_t *resultSwaps,
                       int numThreads = 1);
// The graph buildLinkageRelations would build at lodThresh (>= the pool's
// floor): the same relations in the same order, sharing the pool's markerIds.
std::unique_ptr<linkageRelations> relationsFromPool(const relationPool_t &pool, double lodThresh);

// Builds the relation of markers m1 < m2 into *rel (unshifted LODs); false when
// the pair is too weak, *rel then unusable. motherPhase / fatherPhase: both
// markers have a node in that parent (at least one is true).
bool buildRelation(const pedigree_t *ped, int m1, int m2, bool motherPhase, bool fatherPhase, relation *rel,
                   const std::vector<markerId> &markIds, double lodThresh);

// Sets each relation's magnitude to max(0, used lods) and subtracts it from them.
void shiftRelations(linkageRelations *relations);

// A copy holding the relations of src whose magnitude is strictly above
// thresh, in src's order, sharing src's markerIds.
std::unique_ptr<linkageRelations> threshRelations(const linkageRelations *src, double thresh);

// ---------------------------------------------------------------------------
// Node ordering

// Per node, the indices of the relations listing it, ascending.
std::vector<std::vector<int>> computeRelsNdx(const linkageRelations *rels);
// Per node, the sum of the magnitudes of the relations listing it.
std::vector<double> computeNodeTotalMagnitudes(const linkageRelations *rels);
// Representative node per node of the connected components when each relation
// joins all its nodes (groups) or only the two nodes of each pair (direct groups).
std::vector<int> findGroups(const linkageRelations *rels);
std::vector<int> findDirectGroups(const linkageRelations *rels);

// The next node to place: most crossings with placed nodes, then largest
// nodeMagnitudes, then largest nodeMagnitudes2, then lowest number. -1 (with
// an internal-error line) when every node is placed.
int pickNextNode(const linkageRelations *rels, const std::vector<bool> &used,
                 const std::vector<int> &numFrontierCrosses, const std::vector<double> &nodeMagnitudes,
                 const std::vector<double> &nodeMagnitudes2);

// State updates after `node` has been marked used.
void updateNumFrontierCrosses(const std::vector<bool> &used, std::vector<int> &numFrontierCrosses,
                              int *pNumFrontier, const std::vector<std::vector<int>> &relsNdx,
                              const linkageRelations *rels, int node);
void updateNodeMagnitudes(std::vector<int> &numUnknowns, std::vector<double> &nodeMagnitudes,
                          const linkageRelations *rels, const std::vector<std::vector<int>> &relsNdx,
                          int node);

// One greedy run from `start`: the visiting order of start's group (its
// length is the group size), the largest frontier seen in *maxFrontier.
std::vector<int> findNodeOrderFrom(const std::vector<double> &nodeTotalMagnitudes,
                                   const std::vector<std::vector<int>> &relsNdx, int start, int *maxFrontier,
                                   const linkageRelations *rels);

// The visiting order of all numNodes nodes: per group the run of smallest
// largest-frontier (lowest start on ties), groups by increasing representative.
std::vector<int> findNodeOrder(const linkageRelations *rels);
// findNodeOrder with the next node chosen among the unplaced nodes that
// cross the frontier rather than among all, runs given up once they cannot
// win, and the starts on numThreads threads: the same order.
std::vector<int> findNodeOrderFast(const linkageRelations *rels, int numThreads = 1);

// ---------------------------------------------------------------------------
// Exact search

// Swap bits of all nodes: bit n is bit n % 8 of byte n / 8.
typedef std::vector<unsigned char> solution_t;

solution_t newSolution(int numNodes);
void setSolution(solution_t &sol, int pos, bool val);
bool testSolution(const solution_t &sol, int pos);

struct partial_t {
  solution_t solution;  // bits of the nodes visited so far
  double lod = 0;       // sum of the scores of the relations applied so far (<= 0)
};

// Bit p of a partial's index is the swap bit of the node at frontier position p.
struct partialsState_t {
  int numFrontiers = 0;
  std::vector<int> frontierNodes;
  std::vector<partial_t> partials;  // 2^numFrontiers entries
  int numNodes = 0;
};

// Score of rel under the bits of sol.
double relationValue(const relation &rel, const solution_t &sol);
void applyRelation(const relation &rel, partialsState_t *st);
// Doubles the partials on node nodeNdx: entry i gets bit 0, entry n + i bit 1.
// The caller appends the node to the frontier.
void doublePartials(partialsState_t *st, int nodeNdx);
// Eliminates frontier position pos (not a node number), keeping the better of
// each pair (bit 0 on ties).
void collapseNode(partialsState_t *st, int pos);
// Eliminates every position whose best worse-choice total is below *pThresh;
// when force and none was, eliminates the most decided position and raises
// *pThresh to its value.
void prematureCollapse(partialsState_t *st, double *pThresh, bool force);
bool nodeIsArbitrary(const std::vector<int> &groups, int numNodes, const std::vector<bool> &used, int node);
bool isBetweenGroups(const std::vector<bool> &used, const std::vector<bool> &applied,
                     const linkageRelations *rels);

// The swap bits of best total score over a shifted graph, visiting the nodes
// in nodeOrder with at most maxNumFrontier + 1 open nodes (so at most
// 2^(maxNumFrontier + 1) partial solutions). Empty when an early elimination
// may have lost the optimum (the graph is rejected).
std::optional<solution_t> maxLlhdPhases(const linkageRelations *rels, const std::vector<int> &nodeOrder,
                                        int maxNumFrontier);
// maxLlhdPhases without a bit set per partial solution: the same result bit
// for bit (the same sums in the same order, the same comparisons) in a
// fraction of the memory and time. nodeOrder lists every node at most once.
std::optional<solution_t> maxLlhdPhasesFast(const linkageRelations *rels, const std::vector<int> &nodeOrder,
                                            int maxNumFrontier);

// ---------------------------------------------------------------------------
// Threshold search and final phasing

const int MaxNumFrontier = 18;

// Orders the nodes and searches; on success stores the bits in *pSwaps and
// returns true, on rejection leaves *pSwaps alone and returns false.
// numThreads: threads for the node ordering (the result is the same for every count).
bool phasingFromRelations(const linkageRelations *relations, solution_t *pSwaps,
                          int maxNumFrontier = MaxNumFrontier, int numThreads = 1);
// The same on the relations of magnitude strictly above thresh.
bool phasingFromThreshRelations(const linkageRelations *relations, double thresh, solution_t *pSwaps,
                                int maxNumFrontier = MaxNumFrontier, int numThreads = 1);

// Applies the bits to the data set: the paternal swap for a set father node,
// then the maternal swap for a set mother node; toggles SwapFath / SwapMoth of
// resultSwaps (when given) for each swap applied.
void swapPhases(pedigree_t *ped, const solution_t &swaps, const linkageRelations *rels, swap_t *resultSwaps);

// Evidence between two direct groups (ndx1 > ndx2).
struct link_t {
  int ndx1 = 0;
  int ndx2 = 0;
  double strength = 0;  // LOD of the strongest marker pair seen between the groups
  bool parity = false;  // that pair says one of the two groups must be flipped
};

// Union-find entry with the orientation relative to the parent.
struct relPhase_t {
  int group = 0;
  bool parity = false;
};

// Records evidence between groups i and j when stronger than what the link holds.
void linkGroups(std::vector<link_t> &links, int i, int j, double strength, bool parity);
// -1 when p1 is stronger, 1 when weaker, 0 when equal.
int compareLinks(const link_t *p1, const link_t *p2);
// Root of ndx; toggles *pParity (when given) by every parity left on the way.
int findRootRelPhase(const std::vector<relPhase_t> &relPhases, int ndx, bool *pParity);

// Orients the direct groups of rels against one another from the two-point
// evidence of all marker pairs, strongest first, and applies it with swapPhases.
// The pairs are estimated on numThreads threads, with the same result for
// every count.
void finalPhasing(const linkageRelations *rels, pedigree_t *ped, swap_t *resultSwaps, int numThreads = 1);

// One search of the threshold search: the LOD threshold and whether it succeeded.
struct phasingTry_t {
  double thresh;
  bool solved;
};

// Phases the data set in place: finds the lowest LOD threshold at which the
// exact search succeeds, applies its bits, links the remaining pieces. Fills
// resultSwaps (one swap_t per marker, or null) with informativeness and swap
// bits relative to the observations at entry. Returns that threshold, 0.0 when
// every threshold tried succeeded.
// numThreads: threads for the two-point estimates, the node orders, the
// raising and bisection trials run ahead and the final linking (the result
// is the same for every count).
double phasingVary(pedigree_t *ped, swap_t *resultSwaps, int numThreads = 1);
// phasingVary with the frontier limit as a parameter; records every search in
// *tries when given.
double phasingVaryWith(pedigree_t *ped, swap_t *resultSwaps, int maxNumFrontier,
                       std::vector<phasingTry_t> *tries, int numThreads = 1);

}  // namespace qorv
