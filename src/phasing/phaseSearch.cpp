// The exact search for the swap bits of best total score: the partial
// solutions over the open nodes, doubled on each node visited and collapsed
// on each node completed, with early eliminations that bound the frontier.
#include <cfloat>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "phasing/Phasing.h"

namespace qorv {

solution_t newSolution(int numNodes) { return solution_t((numNodes + 7) / 8, 0); }

void setSolution(solution_t &sol, int pos, bool val) {
  unsigned char mask = static_cast<unsigned char>(1u << (pos % 8));
  if (val) {
    sol[pos / 8] |= mask;
  } else {
    sol[pos / 8] &= static_cast<unsigned char>(~mask);
  }
}

bool testSolution(const solution_t &sol, int pos) { return (sol[pos / 8] >> (pos % 8)) & 1; }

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

void doublePartials(partialsState_t *st, int nodeNdx) {
  size_t n = st->partials.size();
  st->partials.resize(2 * n);
  for (size_t i = 0; i < n; i++) {
    st->partials[n + i] = st->partials[i];
    setSolution(st->partials[i].solution, nodeNdx, false);
    setSolution(st->partials[n + i].solution, nodeNdx, true);
  }
}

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
      if (dst != keep) st->partials[dst] = std::move(st->partials[keep]);
    }
  }
  st->partials.resize(st->partials.size() / 2);
  st->frontierNodes.erase(st->frontierNodes.begin() + pos);
  st->numFrontiers--;
}

namespace {

// The highest total that the worse choice of position pos's bit reaches.
double maxMinLod(const partialsState_t *st, int pos) {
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

void prematureCollapse(partialsState_t *st, double *pThresh, bool force) {
  double best = DBL_MAX;
  int bestPos = -1;
  for (int p = 0; p < st->numFrontiers;) {
    double value = maxMinLod(st, p);
    if (*pThresh > value) {
      collapseNode(st, p);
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

bool nodeIsArbitrary(const std::vector<int> &groups, int numNodes, const std::vector<bool> &used, int node) {
  for (int n = 0; n < numNodes; n++) {
    if (n != node && used[n] && groups[n] == groups[node]) return false;
  }
  return true;
}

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
    for (int p = 0; p < st.numFrontiers;) {
      if (pending[st.frontierNodes[p]] == 0) {
        collapseNode(&st, p);
      } else {
        p++;
      }
    }
    prematureCollapse(&st, &collapseThresh, st.numFrontiers > maxNumFrontier);
    if (st.numFrontiers == 0) {
      if (collapseThresh > st.partials[0].lod) return std::nullopt;
      if (isBetweenGroups(used, applied, rels)) collapseThresh = -DBL_MAX;
    }
  }
  if (st.numFrontiers != 0)
    fprintf(stderr, "Internal error: Wrong number of frontier nodes in finding phases.\n");
  return std::move(st.partials[0].solution);
}

}  // namespace qorv
