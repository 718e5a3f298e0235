// Small data sets and relation graphs for the phasing suites.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "data/genmap.h"
#include "phasing/Phasing.h"

namespace qorv::test {

// A data set whose marker i has the observations rows[i] (all rows the same
// length) and the name "m<i>".
inline pedigree_t makePed(const std::vector<std::vector<obs_t>> &rows) {
  return pedigreeFromRows(numberedNames("m", static_cast<int>(rows.size())), rows);
}

inline std::vector<std::vector<obs_t>> rowsOf(const pedigree_t &ped) {
  std::vector<std::vector<obs_t>> rows;
  for (const marker_t &m : ped.markers) rows.emplace_back(m.obs, m.obs + ped.numInds);
  return rows;
}

// A relation with unshifted scores; two pairs when both m and n nodes are given.
inline relation makeRelation(int a, int b, std::vector<double> lods, int c = -1, int d = -1) {
  relation rel;
  rel.numNodePairs = c < 0 ? 1 : 2;
  rel.nodeNdxs[0] = a;
  rel.nodeNdxs[1] = b;
  rel.nodeNdxs[2] = c;
  rel.nodeNdxs[3] = d;
  for (size_t k = 0; k < lods.size(); k++) rel.lods[k] = lods[k];
  return rel;
}

// A shifted graph over numNodes nodes with the given relations; no marker ids.
inline std::unique_ptr<linkageRelations> makeGraph(int numNodes, const std::vector<relation> &rels) {
  auto g = std::make_unique<linkageRelations>();
  g->numNodes = numNodes;
  g->markerIds = std::make_shared<std::vector<markerId>>();
  g->relations = rels;
  g->numRelations = static_cast<int>(rels.size());
  shiftRelations(g.get());
  return g;
}

// Sum of the scores of every relation under the bits.
inline double totalScore(const linkageRelations &g, const solution_t &sol) {
  double total = 0;
  for (const relation &rel : g.relations) total += relationValue(rel, sol);
  return total;
}

// Best total score over every assignment of bits (numNodes <= 20).
inline double bruteForceBest(const linkageRelations &g) {
  double best = -1e300;
  solution_t sol = newSolution(g.numNodes);
  for (uint32_t bits = 0; bits < (1u << g.numNodes); bits++) {
    for (int n = 0; n < g.numNodes; n++) setSolution(sol, n, (bits >> n) & 1);
    double t = totalScore(g, sol);
    if (t > best) best = t;
  }
  return best;
}

// Deterministic generator for simulated data (64-bit LCG, top bits).
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : state_(seed * 6364136223846793005ULL + 1442695040888963407ULL) {}
  uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<uint32_t>(state_ >> 33);
  }
  double uniform() { return next() / 2147483648.0; }
  bool chance(double p) { return uniform() < p; }

 private:
  uint64_t state_;
};

// Observations of backcross-type markers (mother informative only): 5 for the
// mother's homologue 0, 10 for homologue 1, 15 missing.
const obs_t MothHom0 = 5, MothHom1 = 10, MissingObs = 15;

// A backcross-type data set in which every listed marker pair gets evidence
// from its own block of individuals only: n individuals, the first k of them
// recombinant (k > n / 2 means repulsion). Markers are missing elsewhere.
struct pairBlock_t {
  int m1, m2, n, k;
};
inline pedigree_t blockPed(int numMarks, const std::vector<pairBlock_t> &blocks) {
  int numInds = 0;
  for (const pairBlock_t &b : blocks) numInds += b.n;
  std::vector<std::vector<obs_t>> rows(numMarks, std::vector<obs_t>(numInds, MissingObs));
  int at = 0;
  for (const pairBlock_t &b : blocks) {
    for (int j = 0; j < b.n; j++) {
      bool hom1 = j % 2;  // both homologues occur in every block
      rows[b.m1][at + j] = hom1 ? MothHom1 : MothHom0;
      rows[b.m2][at + j] = (hom1 != (j < b.k)) ? MothHom1 : MothHom0;
    }
    at += b.n;
  }
  return makePed(rows);
}

}  // namespace qorv::test
