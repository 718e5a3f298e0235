// The relation graph of phasing: a relation for every pair of markers sharing
// an informative parent whose two-point LOD clears the threshold, shifted so
// that its best alternative scores 0, and thresholded copies of the graph.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "data/ped.h"
#include "phasing/Phasing.h"
#include "twopoint/twoPointFast.h"
#include "twopoint/twoPointPacked.h"
#include "util/threadPool.h"

namespace qorv {

namespace {

// Nodes of every marker, father node first; stores the informativeness codes.
void numberNodes(const pedigree_t *ped, linkageRelations *rels, std::vector<markerId> &ids,
                 swap_t *resultSwaps) {
  for (int i = 0; i < ped->numMarks; i++) {
    int mother = 0, father = 0;
    markerWhereInform(&ped->markers[i], ped->numInds, &mother, &father);
    if (father) ids[i].fatherNode = rels->numNodes++;
    if (mother) ids[i].motherNode = rels->numNodes++;
    if (resultSwaps) resultSwaps[i] = (mother ? InformMoth : 0) | (father ? InformFath : 0);
  }
}

// The two-point estimates of a pair as a relation: false when no alternative
// clears the threshold. The twisted estimate is looked at only when both
// parents are shared.
bool relationFromEstimates(int m1, int m2, bool motherPhase, bool fatherPhase, double theta, double lod,
                           double thetaTwist, double lodTwist, relation *rel,
                           const std::vector<markerId> &markIds, double lodThresh) {
  if (motherPhase && fatherPhase) {
    if (lodThresh >= lod && lodThresh >= lodTwist) return false;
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
  rel->nodeNdxs[2] = -1;
  rel->nodeNdxs[3] = -1;
  rel->lods[0] = theta <= 0.5 ? lod : 0;
  rel->lods[1] = theta <= 0.5 ? 0 : lod;
  rel->lods[2] = 0;
  rel->lods[3] = 0;
  return true;
}

// The accepted relations of marker i with the later markers, in order of j,
// and the messages of their estimates.
struct relationRow_t {
  std::vector<relation> accepted;
  std::vector<double> keys;  // per accepted relation, see acceptanceKey
  estimateMessages_t messages;
};

// The value a threshold must be below for the pair to be accepted: the
// larger LOD, or infinity when one is NaN (no comparison rejects a NaN).
double acceptanceKey(bool bothParents, double lod, double lodTwist) {
  if (std::isnan(lod) || (bothParents && std::isnan(lodTwist))) return HUGE_VAL;
  return bothParents ? std::max(lod, lodTwist) : lod;
}

void relationsOfRow(const packedSet_t &set, int i, const std::vector<markerId> &ids, double lodThresh,
                    relationRow_t *row) {
  row->accepted.clear();
  row->keys.clear();
  row->messages.pairs.clear();
  int n = static_cast<int>(ids.size());
  for (int j = i + 1; j < n; j++) {
    bool motherPhase = ids[i].motherNode != -1 && ids[j].motherNode != -1;
    bool fatherPhase = ids[i].fatherNode != -1 && ids[j].fatherNode != -1;
    if (!motherPhase && !fatherPhase) continue;
    double lod = 0, lodTwist = 0, thetaTwist = 0;
    double theta = packedUnphased2Pt(set, i, j, 0, &lod, &row->messages);
    if (motherPhase && fatherPhase) thetaTwist = packedUnphased2Pt(set, i, j, 1, &lodTwist, &row->messages);
    relation rel;
    if (relationFromEstimates(i, j, motherPhase, fatherPhase, theta, lod, thetaTwist, lodTwist, &rel, ids,
                              lodThresh)) {
      row->accepted.push_back(rel);
      row->keys.push_back(acceptanceKey(motherPhase && fatherPhase, lod, lodTwist));
    }
  }
}

// The graph at lodThresh with the acceptance key of each relation; the
// messages of the estimates printed, or kept in *messages when given.
std::unique_ptr<linkageRelations> buildKeyed(const pedigree_t *ped, double lodThresh, swap_t *resultSwaps,
                                             int numThreads, std::vector<double> *keys,
                                             estimateMessages_t *messages) {
  auto rels = std::make_unique<linkageRelations>();
  auto ids = std::make_shared<std::vector<markerId>>(ped->numMarks);
  numberNodes(ped, rels.get(), *ids, resultSwaps);
  rels->markerIds = ids;
  // Rows of pairs run ahead on the pool, each into a slot of its own, and are
  // appended here in order of i, with their messages, as one thread would.
  packedSet_t set;
  buildPackedSet(&set, ped, ped->numMarks);
  std::vector<relationRow_t> slots(pipelineSlots(numThreads));
  orderedPipeline(
      ped->numMarks, numThreads,
      [&](int64_t i, int s) { relationsOfRow(set, static_cast<int>(i), *ids, lodThresh, &slots[s]); },
      [&](int64_t, int s) {
        if (messages) {
          messages->pairs.insert(messages->pairs.end(), slots[s].messages.pairs.begin(),
                                 slots[s].messages.pairs.end());
        } else {
          printEstimateMessages(&slots[s].messages);
        }
        rels->relations.insert(rels->relations.end(), slots[s].accepted.begin(), slots[s].accepted.end());
        if (keys) keys->insert(keys->end(), slots[s].keys.begin(), slots[s].keys.end());
        return true;
      });
  rels->numRelations = static_cast<int>(rels->relations.size());
  shiftRelations(rels.get());
  return rels;
}

}  // namespace

std::unique_ptr<linkageRelations> buildLinkageRelations(const pedigree_t *ped, double lodThresh,
                                                        swap_t *resultSwaps, int numThreads) {
  return buildKeyed(ped, lodThresh, resultSwaps, numThreads, nullptr, nullptr);
}

void buildRelationPool(relationPool_t *pool, const pedigree_t *ped, double floor, swap_t *resultSwaps,
                       int numThreads) {
  pool->floor = floor;
  pool->keys.clear();
  pool->messages.pairs.clear();
  pool->graph = buildKeyed(ped, floor, resultSwaps, numThreads, &pool->keys, &pool->messages);
}

std::unique_ptr<linkageRelations> relationsFromPool(const relationPool_t &pool, double lodThresh) {
  auto rels = std::make_unique<linkageRelations>();
  rels->numNodes = pool.graph->numNodes;
  rels->markerIds = pool.graph->markerIds;
  for (size_t r = 0; r < pool.graph->relations.size(); r++) {
    if (lodThresh < pool.keys[r]) rels->relations.push_back(pool.graph->relations[r]);
  }
  rels->numRelations = static_cast<int>(rels->relations.size());
  return rels;
}

bool buildRelation(const pedigree_t *ped, int m1, int m2, bool motherPhase, bool fatherPhase, relation *rel,
                   const std::vector<markerId> &markIds, double lodThresh) {
  const marker_t *mk1 = &ped->markers[m1];
  const marker_t *mk2 = &ped->markers[m2];
  double lod = 0, lodTwist = 0, thetaTwist = 0;
  double theta = compute2PtUnphasedFast(mk1, mk2, ped->numInds, 0, &lod);
  if (motherPhase && fatherPhase) thetaTwist = compute2PtUnphasedFast(mk1, mk2, ped->numInds, 1, &lodTwist);
  return relationFromEstimates(m1, m2, motherPhase, fatherPhase, theta, lod, thetaTwist, lodTwist, rel,
                               markIds, lodThresh);
}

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

}  // namespace qorv
