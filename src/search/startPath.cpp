// The start of the large-group search: the two-point matrix among the
// group's markers and a short path through it.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "search/SFMT.h"
#include "search/improve.h"
#include "search/largeOrder.h"
#include "twopoint/twoPointFast.h"
#include "util/parallel.h"
#include "util/threadPool.h"
#include "util/unionFind.h"

namespace qorv {

void computePairMatrix(pairMatrix_t *pm, marker_t *const *marks, int n, int numInds, int numThreads) {
  pm->n = n;
  pm->theta.assign(static_cast<size_t>(n) * n, 0.0);
  pm->lod.assign(static_cast<size_t>(n) * n, 0.0);
  int threads = resolveThreads(numThreads);
  // Each row i fills its pairs (i, j > i) and their mirror images: every
  // entry has one writer.
  parallelFor(n, threads, [&](int64_t row) {
    int i = (int)row;
    for (int j = i + 1; j < n; j++) {
      prob_t lod = 0;
      prob_t theta = compute2PtPhasedFast(marks[i], marks[j], numInds, &lod);
      pm->theta[static_cast<size_t>(i) * n + j] = pm->theta[static_cast<size_t>(j) * n + i] = theta;
      pm->lod[static_cast<size_t>(i) * n + j] = pm->lod[static_cast<size_t>(j) * n + i] = lod;
    }
  });
}

prob_t pairDistance(const pairMatrix_t &pm, int i, int j) {
  size_t at = static_cast<size_t>(i) * pm.n + j;
  prob_t theta = pm.theta[at];
  if (!(pm.lod[at] >= 3.0) || !(theta >= 0)) return 0.5;
  return std::min(theta, 0.5);
}

prob_t pathLength(const pairMatrix_t &pm, const std::vector<int> &path) {
  prob_t len = 0;
  for (size_t i = 1; i < path.size(); i++) len += pairDistance(pm, path[i - 1], path[i]);
  return len;
}

namespace {

const int MaxPathPasses = 40;
const double PathEps = 1e-12;
const int NearCandidates = 30;  // nearest neighbours per marker offered to the greedy path

// Distances of the path search, read from the pair matrix as they are
// needed: a table of its own would be a third n x n matrix.
// On a subset of the markers (`idx`, indices into the matrix) the path's
// indices are positions in idx.
// Up to PathTableMax markers they are read once into a table of their own
// (single precision holds every distance exactly: a pair's float fraction or
// 0.5), which the passes over the path read many times each.
const int PathTableMax = 4096;
const float BelowFloorShare = 1e-3f;  // see distTable_t::aboveFloors

struct distTable_t {
  const pairMatrix_t *pm;
  int n;
  const std::vector<int> *idx = nullptr;
  std::vector<float> table;   // n x n when filled
  std::vector<float> tableT;  // its transpose, where it is not symmetric (above the floors)
  double direct(int a, int b) const {
    return idx ? pairDistance(*pm, (*idx)[a], (*idx)[b]) : pairDistance(*pm, a, b);
  }
  double operator()(int a, int b) const {
    if (a == b) return 0.0;
    if (!table.empty()) return table[static_cast<size_t>(a) * n + b];
    return direct(a, b);
  }
  // With the table filled: row(a)[b] is (a, b) and col(b)[a] is (a, b), so
  // that a pass reads along one row for a fixed end, not down a column.
  bool filled() const { return !table.empty(); }
  const float *row(int a) const { return table.data() + static_cast<size_t>(a) * n; }
  const float *col(int b) const {
    return (tableT.empty() ? table.data() : tableT.data()) + static_cast<size_t>(b) * n;
  }
  void fill(int threads) {
    if (n > PathTableMax) return;
    table.assign(static_cast<size_t>(n) * n, 0.0f);
    parallelFor(n, threads, [&](int64_t a) {
      for (int b = 0; b < n; b++)
        if (b != a) table[static_cast<size_t>(a) * n + b] = static_cast<float>(direct((int)a, b));
    });
  }
  // Each marker's wrong observations add to the fraction of every pair it
  // is in, and by how much differs from marker to marker (an outbred
  // family's marker types carry errors into one parent's meioses or both).
  // Between dense markers that floor is larger than the true distances, and
  // a path on the raw fractions strings markers together by their noise,
  // interleaving runs of different types. A marker's smallest fraction to
  // any other stands for its floor; a pair's distance is taken less both
  // floors, and what falls below them keeps only a thousandth of its raw
  // value, to order pairs the data cannot tell apart by the raw fraction.
  void aboveFloors() {
    if (table.empty()) return;
    std::vector<float> floor(n, 0.5f);
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++)
        if (b != a) floor[a] = std::min(floor[a], table[static_cast<size_t>(a) * n + b]);
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++) {
        float &t = table[static_cast<size_t>(a) * n + b];
        if (b == a || t >= 0.5f) continue;
        t = std::max(t - floor[a] - floor[b], 0.0f) + BelowFloorShare * t;
      }
    // Rounding makes (a, b) and (b, a) differ in the last place here.
    tableT.assign(table.size(), 0.0f);
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++)
        tableT[static_cast<size_t>(b) * n + a] = table[static_cast<size_t>(a) * n + b];
  }
};

// Greedy edge matching: the candidate edges (each marker's nearest
// neighbours) shortest first, an edge taken when both its markers have fewer
// than two edges and it closes no cycle; the fragments left are then joined
// end to end, nearest ends first. Ties of distance are broken by a random
// ranking of the markers drawn from the seed.
std::vector<int> greedyEdgePath(const distTable_t &d, const std::vector<int> &rank) {
  int n = d.n;
  if (n == 1) return {0};
  int near = std::min(n - 1, NearCandidates);
  struct edge_t {
    double d;
    int lo, hi;  // ranks, lo < hi
    int a, b;
  };
  std::vector<edge_t> edges;
  std::vector<int> others(n);
  for (int i = 0; i < n; i++) {
    others.resize(n);
    std::iota(others.begin(), others.end(), 0);
    others.erase(others.begin() + i);
    auto closer = [&](int x, int y) {
      return d(i, x) < d(i, y) || (d(i, x) == d(i, y) && rank[x] < rank[y]);
    };
    std::partial_sort(others.begin(), others.begin() + near, others.end(), closer);
    for (int k = 0; k < near; k++) {
      int j = others[k];
      edges.push_back({d(i, j), std::min(rank[i], rank[j]), std::max(rank[i], rank[j]), i, j});
    }
  }
  std::sort(edges.begin(), edges.end(), [](const edge_t &x, const edge_t &y) {
    if (x.d != y.d) return x.d < y.d;
    if (x.lo != y.lo) return x.lo < y.lo;
    return x.hi < y.hi;
  });
  std::vector<int> degree(n, 0);
  std::vector<std::vector<int>> adj(n);
  unionFind_t sets(n);
  int taken = 0;
  for (const edge_t &e : edges) {
    if (taken == n - 1) break;
    if (degree[e.a] >= 2 || degree[e.b] >= 2 || !sets.join(e.a, e.b)) continue;
    degree[e.a]++;
    degree[e.b]++;
    adj[e.a].push_back(e.b);
    adj[e.b].push_back(e.a);
    taken++;
  }
  // Fragments as paths, in the order of their lowest-ranked end.
  std::vector<char> seen(n, 0);
  std::vector<std::vector<int>> frags;
  std::vector<int> byRank(n);
  for (int i = 0; i < n; i++) byRank[rank[i]] = i;
  for (int start : byRank) {
    if (seen[start] || degree[start] == 2) continue;
    std::vector<int> frag;
    int prev = -1, cur = start;
    while (cur >= 0) {
      seen[cur] = 1;
      frag.push_back(cur);
      int next = -1;
      for (int x : adj[cur])
        if (x != prev) next = x;
      prev = cur;
      cur = next;
    }
    frags.push_back(frag);
  }
  // Join: extend the first fragment at its back by the fragment whose end is
  // nearest, turned as needed, until one is left.
  std::vector<int> path = frags[0];
  std::vector<char> used(frags.size(), 0);
  used[0] = 1;
  for (size_t step = 1; step < frags.size(); step++) {
    int bestF = -1, bestRev = 0;
    double bestD = 0;
    for (size_t f = 0; f < frags.size(); f++) {
      if (used[f]) continue;
      for (int rev = 0; rev < 2; rev++) {
        double dist = d(path.back(), rev ? frags[f].back() : frags[f].front());
        if (bestF < 0 || dist < bestD) {
          bestF = static_cast<int>(f);
          bestRev = rev;
          bestD = dist;
        }
      }
    }
    used[bestF] = 1;
    if (bestRev) std::reverse(frags[bestF].begin(), frags[bestF].end());
    path.insert(path.end(), frags[bestF].begin(), frags[bestF].end());
  }
  return path;
}

// The distances of the passes over the path, read along rows: from(a)[b] is
// (a, b) and to(b)[a] is (a, b). On a filled table they are its rows; beyond
// it each is worked out from the pair matrix as it is read. Either way the
// passes make the same moves.
struct fromRow_t {
  const distTable_t *d;
  int a;
  double operator[](int b) const { return (*d)(a, b); }
};
struct toRow_t {
  const distTable_t *d;
  int b;
  double operator[](int a) const { return (*d)(a, b); }
};
struct tableRows_t {
  const distTable_t *d;
  const float *from(int a) const { return d->row(a); }
  const float *to(int b) const { return d->col(b); }
};
struct directRows_t {
  const distTable_t *d;
  fromRow_t from(int a) const { return {d, a}; }
  toRow_t to(int b) const { return {d, b}; }
};

// The cost of every edge of the path from..to: e[i] between p[i] and p[i + 1].
void edgeCosts(const distTable_t &d, const std::vector<int> &p, std::vector<double> &e, int from, int to) {
  e.resize(p.size());
  for (int i = std::max(from, 0); i <= to && i + 1 < static_cast<int>(p.size()); i++)
    e[i] = d(p[i], p[i + 1]);
}

// One pass of 2-opt over an open path: reversal of p[i..j], the path's edges
// kept in an array. Returns whether anything changed.
template <class Rows>
bool twoOptPassOn(const distTable_t &d, const Rows &rows, std::vector<int> &p) {
  int n = static_cast<int>(p.size());
  std::vector<double> e;
  edgeCosts(d, p, e, 0, n - 2);
  bool changed = false;
  for (int i = 0; i < n - 1; i++) {
    auto left = rows.from(i > 0 ? p[i - 1] : p[i]);  // read only when i > 0
    auto first = rows.from(p[i]);
    for (int j = i + 1; j < n; j++) {
      if (i == 0 && j == n - 1) continue;
      double before = (i > 0 ? e[i - 1] : 0) + (j + 1 < n ? e[j] : 0);
      double after = (i > 0 ? static_cast<double>(left[p[j]]) : 0) +
                     (j + 1 < n ? static_cast<double>(first[p[j + 1]]) : 0);
      if (after < before - PathEps) {
        std::reverse(p.begin() + i, p.begin() + j + 1);
        edgeCosts(d, p, e, i - 1, j);
        first = rows.from(p[i]);
        changed = true;
      }
    }
  }
  return changed;
}

bool twoOptPass(const distTable_t &d, std::vector<int> &p) {
  return d.filled() ? twoOptPassOn(d, tableRows_t{&d}, p) : twoOptPassOn(d, directRows_t{&d}, p);
}

// The best place for the segment p[i..i+len-1] between two neighbours of the
// path without it, whose edges are those of the path (e) but for the one
// that closes the gap, which is never a place: *bestG (-1: in front), whether
// reversed, and its cost, if below *bestCost.
template <class Rows>
void bestInsertion(const Rows &rows, const std::vector<int> &p, const std::vector<double> &e, int i, int len,
                   int *bestG, int *bestRev, double *bestCost) {
  int n = static_cast<int>(p.size()), rest = n - len;
  int a = p[i], b = p[i + len - 1];
  auto toA = rows.to(a), toB = rows.to(b);
  auto fromA = rows.from(a), fromB = rows.from(b);
  for (int g = -1; g < rest; g++) {
    if (g == i - 1) continue;  // where it came from
    int x = g >= 0 ? p[g < i ? g : g + len] : -1;
    int y = g + 1 < rest ? p[g + 1 < i ? g + 1 : g + 1 + len] : -1;
    double cut = (x >= 0 && y >= 0) ? e[g < i ? g : g + len] : 0;
    for (int rev = 0; rev < 2; rev++) {
      double toFirst = x >= 0 ? static_cast<double>(rev ? toB[x] : toA[x]) : 0;
      double fromLast = y >= 0 ? static_cast<double>(rev ? fromA[y] : fromB[y]) : 0;
      double cost = toFirst + fromLast - cut;
      if (cost < *bestCost) {
        *bestCost = cost;
        *bestG = g;
        *bestRev = rev;
      }
    }
  }
}

// One pass of Or-opt: the segment p[i..i+len-1] moved between two other
// neighbours, forwards or reversed.
template <class Rows>
bool orOptPassOn(const distTable_t &d, const Rows &rows, std::vector<int> &p) {
  int n = static_cast<int>(p.size());
  std::vector<double> e;
  edgeCosts(d, p, e, 0, n - 2);
  bool changed = false;
  for (int len = 1; len <= 3; len++) {
    for (int i = 0; i + len <= n; i++) {
      int a = p[i], b = p[i + len - 1];
      int before = i - 1, after = i + len;  // neighbours of the segment
      double removed = (before >= 0 ? d(p[before], a) : 0) + (after < n ? d(b, p[after]) : 0);
      double joined = (before >= 0 && after < n) ? d(p[before], p[after]) : 0;
      double gainOut = removed - joined;
      if (gainOut <= PathEps) continue;
      int bestG = -2, bestRev = 0;
      double bestCost = gainOut - PathEps;
      bestInsertion(rows, p, e, i, len, &bestG, &bestRev, &bestCost);
      if (bestG == -2) continue;
      // Insert between q[g] and q[g + 1] of the path without the segment.
      int rest = n - len;
      std::vector<int> seg(p.begin() + i, p.begin() + i + len);
      if (bestRev) std::reverse(seg.begin(), seg.end());
      std::vector<int> q;
      q.reserve(n);
      for (int g = 0; g < rest; g++) q.push_back(p[g < i ? g : g + len]);
      q.insert(q.begin() + (bestG + 1), seg.begin(), seg.end());
      p.swap(q);
      edgeCosts(d, p, e, 0, n - 2);
      changed = true;
    }
  }
  return changed;
}

bool orOptPass(const distTable_t &d, std::vector<int> &p) {
  return d.filled() ? orOptPassOn(d, tableRows_t{&d}, p) : orOptPassOn(d, directRows_t{&d}, p);
}

}  // namespace

namespace {

// One start: greedy edges under a ranking drawn from `seed`, then 2-opt and
// Or-opt until neither shortens the path.
std::vector<int> onePath(const distTable_t &d, uint32_t seed) {
  int n = d.n;
  sfmt_t rng;
  init_gen_rand(&rng, seed);
  std::vector<int> rank(n);
  std::iota(rank.begin(), rank.end(), 0);
  for (int i = n - 1; i > 0; i--) std::swap(rank[i], rank[randInt(&rng, i + 1)]);
  std::vector<int> path = greedyEdgePath(d, rank);
  for (int pass = 0; pass < MaxPathPasses; pass++) {
    bool changed = twoOptPass(d, path);
    changed = orOptPass(d, path) || changed;
    if (!changed) break;
  }
  return path;
}

}  // namespace

namespace {

// startPath on the markers idx (all when null), as indices into the matrix.
std::vector<int> pathOn(const pairMatrix_t &pm, const std::vector<int> *idx, uint32_t seed, int numStarts,
                        int numThreads, bool aboveNoise) {
  int n = idx ? static_cast<int>(idx->size()) : pm.n;
  if (n <= 0) return {};
  distTable_t d{&pm, n, idx, {}, {}};
  numStarts = std::max(numStarts, 1);
  std::vector<std::vector<int>> paths(numStarts);
  int threads = resolveThreads(numThreads);
  d.fill(threads);
  if (aboveNoise) d.aboveFloors();
  parallelFor(numStarts, threads,
              [&](int64_t s) { paths[s] = onePath(d, seed + 7919u * static_cast<uint32_t>(s)); });
  int best = 0;
  std::vector<prob_t> lengths(numStarts, 0.0);
  for (int s = 0; s < numStarts; s++) {
    for (size_t i = 1; i < paths[s].size(); i++) lengths[s] += d(paths[s][i - 1], paths[s][i]);
    if (lengths[s] < lengths[best]) best = s;
  }
  std::vector<int> path = paths[best];
  if (idx)
    for (int &m : path) m = (*idx)[m];
  return path;
}

}  // namespace

bool informsParent(const marker_t *m, int numInds, int bit) {
  for (int k = 0; k < numInds; k++) {
    int o = m->obs[k] & 15;
    if (o == 0 || o == 15) continue;
    int swapped = 0;
    for (int st = 0; st < 4; st++)
      if (o & (1 << st)) swapped |= 1 << (st ^ bit);
    if (swapped != o) return true;
  }
  return false;
}

std::vector<int> startPath(const pairMatrix_t &pm, uint32_t seed, int numStarts, int numThreads,
                           bool aboveNoise) {
  return pathOn(pm, nullptr, seed, numStarts, numThreads, aboveNoise);
}

std::vector<int> startPathByParent(const pairMatrix_t &pm, marker_t *const *marks, int numInds, uint32_t seed,
                                   int numStarts, int numThreads, bool aboveNoise) {
  int n = pm.n;
  std::vector<char> moth(n), fath(n);
  std::vector<int> mothSet, fathSet;
  for (int i = 0; i < n; i++) {
    moth[i] = informsParent(marks[i], numInds, 1);
    fath[i] = informsParent(marks[i], numInds, 2);
    if (moth[i]) mothSet.push_back(i);
    if (fath[i]) fathSet.push_back(i);
  }
  // Every marker must be in one of the two paths, and each path must share
  // markers with the other to be merged on them.
  int shared = 0, neither = 0;
  for (int i = 0; i < n; i++) {
    shared += moth[i] && fath[i];
    neither += !moth[i] && !fath[i];
  }
  if (neither > 0 || shared < 2 || static_cast<int>(mothSet.size()) == n)
    return startPath(pm, seed, numStarts, numThreads, aboveNoise);
  std::vector<int> mothPath = pathOn(pm, &mothSet, seed, numStarts, numThreads, aboveNoise);
  std::vector<int> fathPath = pathOn(pm, &fathSet, seed, numStarts, numThreads, aboveNoise);
  // Turn the father's path to run the way the mother's does on their shared markers.
  std::vector<int> at(n, -1);
  for (int i = 0; i < static_cast<int>(mothPath.size()); i++) at[mothPath[i]] = i;
  long direction = 0;
  int last = -1;
  for (int m : fathPath) {
    if (!moth[m]) continue;
    if (last >= 0) direction += at[m] > at[last] ? 1 : -1;
    last = m;
  }
  if (direction < 0) std::reverse(fathPath.begin(), fathPath.end());
  // The father's own markers follow the shared marker before them in his path.
  std::vector<std::vector<int>> after(n + 1);  // slot n: before every shared marker
  int anchor = n;
  for (int m : fathPath) {
    if (moth[m]) {
      anchor = m;
    } else {
      after[anchor].push_back(m);
    }
  }
  std::vector<int> merged(after[n]);
  for (int m : mothPath) {
    merged.push_back(m);
    if (fath[m]) merged.insert(merged.end(), after[m].begin(), after[m].end());
  }
  return merged;
}

}  // namespace qorv
