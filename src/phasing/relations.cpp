// The relation graph of phasing: a relation for every pair of markers sharing
// an informative parent whose two-point LOD clears the threshold, shifted so
// that its best alternative scores 0, and thresholded copies of the graph.
#include "phasing/Phasing.h"

#include <memory>
#include <vector>

#include "data/ped.h"
#include "twopoint/twoPointFast.h"
#include "util/rowItems.h"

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
  std::vector<char> accepted(n);
  for (int i = 0; i < n; i++) {
    forEachRowItem(n - 1 - i, numThreads, [&](int k) {
      int j = i + 1 + k;
      bool motherPhase = (*ids)[i].motherNode != -1 && (*ids)[j].motherNode != -1;
      bool fatherPhase = (*ids)[i].fatherNode != -1 && (*ids)[j].fatherNode != -1;
      accepted[j] = (motherPhase || fatherPhase) &&
                    buildRelation(ped, i, j, motherPhase, fatherPhase, &row[j], *ids, lodThresh);
    });
    for (int j = i + 1; j < n; j++)
      if (accepted[j]) rels->relations.push_back(row[j]);
  }
  rels->numRelations = static_cast<int>(rels->relations.size());
  shiftRelations(rels.get());
  return rels;
}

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
