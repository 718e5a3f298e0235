// The exact search of phaseSearch.cpp without a bit set per partial solution.
// A partial's bits are implied: a node on the frontier has the bit of its
// position in the partial's index, the first node of a direct group has 0,
// and an eliminated node's bit is the choice its elimination made. Only the
// partials' scores are stored, plus one bit per partial for each node
// eliminated early while relations listing it are still to come; the choices
// of every elimination are kept until one partial is left and then traced
// back from it. Every score is summed in the same order as there, and
// every comparison is the same, so the result is the same bit for bit.
#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "phasing/Phasing.h"

namespace qorv {

namespace {

size_t wordsFor(size_t bits) { return (bits + 63) / 64; }

// Where a visited node's bit is found.
enum nodeState_t : unsigned char { NotVisited, Reference, OnFrontier, Held, Settled };

// One step of the history since the last point with a single partial.
struct event_t {
  int node;
  int pos;              // frontier position eliminated, or the position the node took
  bool eliminated;      // false: the partials were doubled on node
  size_t choiceOffset;  // eliminated: first word of its choices in search_t::choices
};

// The partials: score and held bits of partial i are lods[i] and the
// numWords words of held from i * numWords; a held node's bit is bit
// slot % 64 of word slot / 64 of them.
struct search_t {
  std::vector<double> lods;
  int numWords = 0;
  std::vector<uint64_t> held;
  std::vector<int> frontierNodes;
  std::vector<nodeState_t> state;
  std::vector<int> slotOf;  // node -> slot, for state Held
  std::vector<int> freeSlots;
  std::vector<event_t> events;
  std::vector<uint64_t> choices;  // per elimination: bit i = partial i kept the node's bit 1
  solution_t result;              // bits of the nodes traced back so far
};

void doubleOn(search_t *st, int node) {
  size_t n = st->lods.size();
  st->lods.resize(2 * n);
  std::copy(st->lods.begin(), st->lods.begin() + static_cast<std::ptrdiff_t>(n),
            st->lods.begin() + static_cast<std::ptrdiff_t>(n));
  size_t w = static_cast<size_t>(st->numWords);
  st->held.resize(2 * n * w);
  std::copy(st->held.begin(), st->held.begin() + static_cast<std::ptrdiff_t>(n * w),
            st->held.begin() + static_cast<std::ptrdiff_t>(n * w));
  st->events.push_back(event_t{node, static_cast<int>(st->frontierNodes.size()), false, 0});
  st->frontierNodes.push_back(node);
  st->state[node] = OnFrontier;
}

// A free slot of the held bits, one more word per partial when none is left.
int takeSlot(search_t *st) {
  if (st->freeSlots.empty()) {
    size_t n = st->lods.size(), w = static_cast<size_t>(st->numWords);
    std::vector<uint64_t> wider(n * (w + 1), 0);
    for (size_t i = 0; i < n; i++)
      std::copy(st->held.data() + i * w, st->held.data() + i * w + w, wider.data() + i * (w + 1));
    st->held.swap(wider);
    for (int b = 63; b >= 0; b--) st->freeSlots.push_back(static_cast<int>(w) * 64 + b);
    st->numWords++;
  }
  int slot = st->freeSlots.back();
  st->freeSlots.pop_back();
  return slot;
}

// Eliminates frontier position pos as collapseNode does; the node's bits are
// held on when relations listing it are still pending.
void eliminate(search_t *st, int pos, const std::vector<int> &pending) {
  int node = st->frontierNodes[pos];
  int slot = pending[node] > 0 ? takeSlot(st) : -1;
  size_t s = size_t(1) << pos;
  size_t half = st->lods.size() / 2;
  size_t w = static_cast<size_t>(st->numWords);
  size_t offset = st->choices.size();
  st->choices.resize(offset + wordsFor(half), 0);
  uint64_t *choice = st->choices.data() + offset;
  uint64_t *held = st->held.data();
  // Survivors move down in increasing order, so no unread entry is overwritten.
  for (size_t dst = 0; dst < half; dst++) {
    size_t keep = (dst >> pos) * 2 * s + (dst & (s - 1));
    bool one = st->lods[keep + s] > st->lods[keep];
    size_t src = keep + (one ? s : 0);
    st->lods[dst] = st->lods[src];
    for (size_t k = 0; k < w; k++) held[dst * w + k] = held[src * w + k];
    if (one) choice[dst >> 6] |= uint64_t(1) << (dst & 63);
    if (slot >= 0) {
      uint64_t &word = held[dst * w + static_cast<size_t>(slot / 64)];
      uint64_t mask = uint64_t(1) << (slot % 64);
      word = one ? (word | mask) : (word & ~mask);
    }
  }
  st->lods.resize(half);
  st->held.resize(half * w);
  st->events.push_back(event_t{node, pos, true, offset});
  st->frontierNodes.erase(st->frontierNodes.begin() + pos);
  if (slot >= 0) {
    st->slotOf[node] = slot;
    st->state[node] = Held;
  } else {
    st->state[node] = Settled;
  }
}

// Traces the history back from partial `index` of the present and settles
// the bit of every node on the way; the history is then forgotten.
void traceBack(search_t *st, size_t index) {
  for (size_t e = st->events.size(); e-- > 0;) {
    const event_t &ev = st->events[e];
    if (ev.eliminated) {
      bool one = (st->choices[ev.choiceOffset + (index >> 6)] >> (index & 63)) & 1;
      size_t low = index & ((size_t(1) << ev.pos) - 1);
      index = ((index >> ev.pos) << (ev.pos + 1)) | (size_t(one) << ev.pos) | low;
      setSolution(st->result, ev.node, one);
    } else {
      setSolution(st->result, ev.node, (index >> ev.pos) & 1);
      index &= (size_t(1) << ev.pos) - 1;
    }
  }
  st->events.clear();
  st->choices.clear();
}

// How one listed node's bit is read for partial i: bit `shift` of i itself
// (a frontier node) or of its held word `word`; mask 0 for a reference node.
struct bitSource_t {
  int word = -1;
  int shift = 0;
  uint64_t mask = 0;
};

bitSource_t sourceOf(const search_t &st, int node) {
  bitSource_t src;
  if (st.state[node] == OnFrontier) {
    src.mask = 1;
    for (size_t p = 0; p < st.frontierNodes.size(); p++) {
      if (st.frontierNodes[p] == node) src.shift = static_cast<int>(p);
    }
  } else if (st.state[node] == Held) {
    src.mask = 1;
    src.word = st.slotOf[node] / 64;
    src.shift = st.slotOf[node] % 64;
  }
  return src;
}

void apply(const relation &rel, search_t *st) {
  bitSource_t src[4];
  for (int k = 0; k < numListed(rel); k++) src[k] = sourceOf(*st, rel.nodeNdxs[k]);
  size_t n = st->lods.size(), w = static_cast<size_t>(st->numWords);
  const uint64_t *held = st->held.data();
  auto bit = [&](const bitSource_t &b, size_t i) {
    uint64_t v = b.word < 0 ? uint64_t(i) : held[i * w + static_cast<size_t>(b.word)];
    return (v >> b.shift) & b.mask;
  };
  double *lods = st->lods.data();
  if (rel.numNodePairs == 1) {
    for (size_t i = 0; i < n; i++) lods[i] += rel.lods[bit(src[0], i) ^ bit(src[1], i)];
  } else {
    for (size_t i = 0; i < n; i++)
      lods[i] += rel.lods[2 * (bit(src[0], i) ^ bit(src[1], i)) + (bit(src[2], i) ^ bit(src[3], i))];
  }
}

double maxMinLod(const std::vector<double> &lods, int pos) {
  size_t s = size_t(1) << pos;
  double result = -DBL_MAX;
  const double *v = lods.data();
  for (size_t b = 0; b < lods.size(); b += 2 * s) {
    for (size_t j = 0; j < s; j++) {
      double a = v[b + j], c = v[b + s + j];
      double worse = a < c ? a : c;
      result = worse > result ? worse : result;
    }
  }
  return result;
}

void prematureEliminate(search_t *st, double *pThresh, bool force, const std::vector<int> &pending) {
  double best = DBL_MAX;
  int bestPos = -1;
  for (int p = 0; p < static_cast<int>(st->frontierNodes.size());) {
    double value = maxMinLod(st->lods, p);
    if (*pThresh > value) {
      eliminate(st, p, pending);
      force = false;
      continue;
    }
    if (value < best) {
      best = value;
      bestPos = p;
    }
    p++;
  }
  if (!force || st->frontierNodes.empty()) return;
  if (bestPos < 0) bestPos = 0;
  eliminate(st, bestPos, pending);
  *pThresh = best;
}

void releaseSlot(search_t *st, int node) {
  st->freeSlots.push_back(st->slotOf[node]);
  st->state[node] = Settled;
}

}  // namespace

std::optional<solution_t> maxLlhdPhasesFast(const linkageRelations *rels, const std::vector<int> &nodeOrder,
                                            int maxNumFrontier) {
  int numNodes = rels->numNodes;
  std::vector<int> directGroups = findDirectGroups(rels);
  std::vector<std::vector<int>> relsNdx = computeRelsNdx(rels);
  std::vector<int> pending(numNodes);
  for (int n = 0; n < numNodes; n++) pending[n] = static_cast<int>(relsNdx[n].size());
  std::vector<int> visitedOfGroup(numNodes, 0);
  std::vector<bool> applied(rels->numRelations, false);
  // Relations not yet applied that list a visited node: none means the
  // visited nodes form whole groups.
  std::vector<int> visitedListed(rels->numRelations, 0);
  int openRelations = 0;
  double collapseThresh = -DBL_MAX;
  search_t st;
  st.lods.assign(1, 0.0);
  st.state.assign(numNodes, NotVisited);
  st.slotOf.assign(numNodes, -1);
  st.result = newSolution(numNodes);

  for (int x : nodeOrder) {
    bool first = st.state[x] == NotVisited;
    for (int r : relsNdx[x]) {
      if (!applied[r] && visitedListed[r]++ == 0) openRelations++;
    }
    if (first && ++visitedOfGroup[directGroups[x]] == 1) {
      st.state[x] = Reference;
      continue;
    }
    doubleOn(&st, x);
    for (int r : relsNdx[x]) {
      const relation &rel = rels->relations[r];
      if (applied[r]) continue;
      bool all = true;
      for (int k = 0; k < numListed(rel); k++) all = all && st.state[rel.nodeNdxs[k]] != NotVisited;
      if (!all) continue;
      apply(rel, &st);
      applied[r] = true;
      openRelations--;
      for (int k = 0; k < numListed(rel); k++) {
        int y = rel.nodeNdxs[k];
        if (--pending[y] == 0 && st.state[y] == Held) releaseSlot(&st, y);
      }
    }
    for (int p = 0; p < static_cast<int>(st.frontierNodes.size());) {
      if (pending[st.frontierNodes[p]] == 0) {
        eliminate(&st, p, pending);
      } else {
        p++;
      }
    }
    prematureEliminate(&st, &collapseThresh, static_cast<int>(st.frontierNodes.size()) > maxNumFrontier,
                       pending);
    if (st.frontierNodes.empty()) {
      if (collapseThresh > st.lods[0]) return std::nullopt;
      traceBack(&st, 0);
      if (openRelations == 0) collapseThresh = -DBL_MAX;
    }
  }
  if (!st.frontierNodes.empty())
    fprintf(stderr, "Internal error: Wrong number of frontier nodes in finding phases.\n");
  traceBack(&st, 0);
  return std::move(st.result);
}

}  // namespace qorv
