#include "search/largeOrder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "map/mapLlhdFast.h"
#include "search/SFMT.h"
#include "search/improve.h"
#include "twopoint/twoPointFast.h"
#include "util/parallel.h"
#include "util/threadPool.h"
#include "util/unionFind.h"

namespace qorv {

// ---- pair matrix and start path -------------------------------------------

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
struct distTable_t {
  const pairMatrix_t *pm;
  int n;
  double operator()(int a, int b) const { return a == b ? 0.0 : pairDistance(*pm, a, b); }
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

// Cost of the edge between path positions i and i + 1 (0 beyond the ends).
double edge(const distTable_t &d, const std::vector<int> &p, int i) {
  if (i < 0 || i + 1 >= static_cast<int>(p.size())) return 0;
  return d(p[i], p[i + 1]);
}

// One pass of 2-opt over an open path: reversal of p[i..j]. Returns whether
// anything changed.
bool twoOptPass(const distTable_t &d, std::vector<int> &p) {
  int n = static_cast<int>(p.size());
  bool changed = false;
  for (int i = 0; i < n - 1; i++) {
    for (int j = i + 1; j < n; j++) {
      if (i == 0 && j == n - 1) continue;
      double before = edge(d, p, i - 1) + edge(d, p, j);
      double after = (i > 0 ? d(p[i - 1], p[j]) : 0) + (j + 1 < n ? d(p[i], p[j + 1]) : 0);
      if (after < before - PathEps) {
        std::reverse(p.begin() + i, p.begin() + j + 1);
        changed = true;
      }
    }
  }
  return changed;
}

// One pass of Or-opt: the segment p[i..i+len-1] moved between two other
// neighbours, forwards or reversed.
bool orOptPass(const distTable_t &d, std::vector<int> &p) {
  int n = static_cast<int>(p.size());
  bool changed = false;
  for (int len = 1; len <= 3; len++) {
    for (int i = 0; i + len <= n; i++) {
      int a = p[i], b = p[i + len - 1];
      int before = i - 1, after = i + len;  // neighbours of the segment
      double removed = (before >= 0 ? d(p[before], a) : 0) + (after < n ? d(b, p[after]) : 0);
      double joined = (before >= 0 && after < n) ? d(p[before], p[after]) : 0;
      double gainOut = removed - joined;
      if (gainOut <= PathEps) continue;
      // Insert between q[g] and q[g + 1] of the path without the segment
      // (g = -1: in front, g = n - len - 1: at the end).
      int rest = n - len;
      auto restAt = [&](int g) { return p[g < i ? g : g + len]; };
      int bestG = -2, bestRev = 0;
      double bestCost = gainOut - PathEps;
      for (int g = -1; g < rest; g++) {
        if (g == i - 1) continue;  // where it came from
        int x = g >= 0 ? restAt(g) : -1, y = g + 1 < rest ? restAt(g + 1) : -1;
        double cut = (x >= 0 && y >= 0) ? d(x, y) : 0;
        for (int rev = 0; rev < 2; rev++) {
          int first = rev ? b : a, last = rev ? a : b;
          double cost = (x >= 0 ? d(x, first) : 0) + (y >= 0 ? d(last, y) : 0) - cut;
          if (cost < bestCost) {
            bestCost = cost;
            bestG = g;
            bestRev = rev;
          }
        }
      }
      if (bestG == -2) continue;
      std::vector<int> seg(p.begin() + i, p.begin() + i + len);
      if (bestRev) std::reverse(seg.begin(), seg.end());
      std::vector<int> q;
      q.reserve(n);
      for (int g = 0; g < rest; g++) q.push_back(restAt(g));
      q.insert(q.begin() + (bestG + 1), seg.begin(), seg.end());
      p.swap(q);
      changed = true;
    }
  }
  return changed;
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

std::vector<int> startPath(const pairMatrix_t &pm, uint32_t seed, int numStarts, int numThreads) {
  int n = pm.n;
  if (n <= 0) return {};
  distTable_t d{&pm, n};
  numStarts = std::max(numStarts, 1);
  std::vector<std::vector<int>> paths(numStarts);
  int threads = resolveThreads(numThreads);
  parallelFor(numStarts, threads,
              [&](int64_t s) { paths[s] = onePath(d, seed + 7919u * static_cast<uint32_t>(s)); });
  int best = 0;
  std::vector<prob_t> lengths(numStarts);
  for (int s = 0; s < numStarts; s++) {
    lengths[s] = pathLength(pm, paths[s]);
    if (lengths[s] < lengths[best]) best = s;
  }
  return paths[best];
}

// ---- likelihood refinement ----------------------------------------------------

namespace {

const prob_t Exact = 1e-7;     // below this in both parents a pair is exact (as the fit treats it)
const prob_t MinGain = 1e-4;   // natural-log gain a local move must bring
const int MaxRetries = 4;      // re-evaluations of one batch after a move was taken
const int BatchSize = 4;       // start positions whose moves are compared together
const prob_t MinStart = 1e-4;  // lowest starting fraction or error rate of a stretch

void changeProbs(prob_t q[4], prob_t rm, prob_t rf) {
  q[0] = (1 - rm) * (1 - rf);
  q[1] = rm * (1 - rf);
  q[2] = rf * (1 - rm);
  q[3] = rm * rf;
}

// pre(s) = sum_t q(s ^ t) v(t), or v itself when the pair is exact.
inline void transit(const prob_t q[4], bool exact, const prob_t *v, prob_t *out) {
  if (exact) {
    for (int s = 0; s < 4; s++) out[s] = v[s];
    return;
  }
  for (int s = 0; s < 4; s++) out[s] = q[0] * v[s] + q[1] * v[s ^ 1] + q[2] * v[s ^ 2] + q[3] * v[s ^ 3];
}

// The chain of the current order with fixed parameters, and its forward and
// backward tables (position-major, then individual, then state).
struct chain_t {
  int n = 0, K = 0;
  const marker_t *const *marks = nullptr;
  std::vector<int> ord;             // marker (index into marks) at each position
  std::vector<int> pos;             // position of each marker
  std::vector<prob_t> thM, thF;     // interval i: ord[i]..ord[i+1]
  std::vector<prob_t> emitIn;       // per marker: 16 codes x 4 states at its interior error rate
  std::vector<prob_t> emitEnd;      // the exact emission (end positions have no error rate)
  std::vector<prob_t> fwd, fwdLog;  // normalised forward (observation included) and its log scale
  std::vector<prob_t> bwd, bwdLog;  // normalised backward (observation included) and its log scale
  prob_t excess = 0;                // pairExcess, set when a fit is loaded
  std::vector<prob_t> errM, errF;   // per marker: its error rates where interior

  const prob_t *emission(int marker, int position) const {
    return position == 0 || position == n - 1 ? emitEnd.data() : emitIn.data() + 64 * marker;
  }
};

void fillEmission(prob_t *table, prob_t em, prob_t ef) {
  prob_t q[4];
  changeProbs(q, em, ef);
  bool exact = em < Exact && ef < Exact;
  for (int o = 0; o < 16; o++)
    for (int l = 0; l < 4; l++) {
      prob_t e = 0;
      for (int s = 0; s < 4; s++)
        if (o & (1 << s)) e += exact ? (s == l) : q[s ^ l];
      table[4 * o + l] = e;
    }
}

// Forward entries of positions from..to (from >= 0; position from - 1 valid).
void forwardRange(chain_t &c, int from, int to) {
  int K = c.K;
  for (int p = from; p <= to; p++) {
    const obs_t *obs = c.marks[c.ord[p]]->obs;
    const prob_t *em = c.emission(c.ord[p], p);
    prob_t q[4];
    bool exact = true;
    if (p > 0) {
      changeProbs(q, c.thM[p - 1], c.thF[p - 1]);
      exact = c.thM[p - 1] < Exact && c.thF[p - 1] < Exact;
    }
    for (int k = 0; k < K; k++) {
      prob_t pre[4] = {1, 1, 1, 1};
      prob_t base = std::log(0.25);
      if (p > 0) {
        transit(q, exact, &c.fwd[(static_cast<size_t>(p - 1) * K + k) * 4], pre);
        base = c.fwdLog[static_cast<size_t>(p - 1) * K + k];
      }
      const prob_t *e = em + 4 * (obs[k] & 15);
      prob_t a[4], b = 0;
      for (int s = 0; s < 4; s++) b += a[s] = pre[s] * e[s];
      prob_t *out = &c.fwd[(static_cast<size_t>(p) * K + k) * 4];
      for (int s = 0; s < 4; s++) out[s] = a[s] / b;
      c.fwdLog[static_cast<size_t>(p) * K + k] = base + std::log(b);
    }
  }
}

// Backward entries of positions from down to to (position from + 1 valid).
void backwardRange(chain_t &c, int from, int to) {
  int K = c.K, n = c.n;
  for (int p = from; p >= to; p--) {
    const obs_t *obs = c.marks[c.ord[p]]->obs;
    const prob_t *em = c.emission(c.ord[p], p);
    prob_t q[4];
    bool exact = true;
    if (p < n - 1) {
      changeProbs(q, c.thM[p], c.thF[p]);
      exact = c.thM[p] < Exact && c.thF[p] < Exact;
    }
    for (int k = 0; k < K; k++) {
      prob_t g[4] = {1, 1, 1, 1};
      prob_t base = 0;
      if (p < n - 1) {
        transit(q, exact, &c.bwd[(static_cast<size_t>(p + 1) * K + k) * 4], g);
        base = c.bwdLog[static_cast<size_t>(p + 1) * K + k];
      }
      const prob_t *e = em + 4 * (obs[k] & 15);
      prob_t a[4], b = 0;
      for (int s = 0; s < 4; s++) b += a[s] = g[s] * e[s];
      prob_t *out = &c.bwd[(static_cast<size_t>(p) * K + k) * 4];
      for (int s = 0; s < 4; s++) out[s] = a[s] / b;
      c.bwdLog[static_cast<size_t>(p) * K + k] = base + std::log(b);
    }
  }
}

// Natural log-likelihood of the chain, from the forward tables.
prob_t chainLlhd(const chain_t &c) {
  prob_t sum = 0;
  for (int k = 0; k < c.K; k++) sum += c.fwdLog[static_cast<size_t>(c.n - 1) * c.K + k];
  return sum;
}

// Loads a fitted map into the chain (the map's order given as indices in ord).
void loadChain(chain_t &c, const map_t *map, const std::vector<int> &ord) {
  std::vector<prob_t> &errM = c.errM, &errF = c.errF;
  c.ord = ord;
  for (int i = 0; i < c.n; i++) c.pos[ord[i]] = i;
  for (int i = 0; i + 1 < c.n; i++) {
    c.thM[i] = map->recombsMoth[i];
    c.thF[i] = map->recombsFath[i];
  }
  // Interior markers bring their fitted rates; end markers keep the rate they
  // had when last interior (or the start value), for moves that take them in.
  for (int i = 1; i + 1 < c.n; i++) {
    errM[ord[i]] = map->errorsMoth[i];
    errF[ord[i]] = map->errorsFath[i];
  }
  for (int m = 0; m < c.n; m++) fillEmission(&c.emitIn[64 * static_cast<size_t>(m)], errM[m], errF[m]);
  forwardRange(c, 0, c.n - 1);
  backwardRange(c, c.n - 1, 0);
}

// A local move: positions lo..hi receive `seq` (the same markers in a new order).
struct move_t {
  int lo = 0, hi = 0;
  int kind = 0;  // 0 marker or block moved, 1 reversal
  int from = 0, len = 1, to = 0;
};

void moveSequence(const chain_t &c, const move_t &mv, std::vector<int> &seq) {
  seq.assign(c.ord.begin() + mv.lo, c.ord.begin() + mv.hi + 1);
  if (mv.kind == 1) {
    std::reverse(seq.begin(), seq.end());
  } else if (mv.to > mv.from) {  // block at the front of the range goes to its end
    std::rotate(seq.begin(), seq.begin() + mv.len, seq.end());
  } else {  // block at the end of the range goes to its front
    std::rotate(seq.begin(), seq.end() - mv.len, seq.end());
  }
}

// Scratch of one candidate evaluation (one per thread).
struct scratch_t {
  std::vector<int> seq;
  std::vector<prob_t> tm, tf;  // the m + 1 intervals: left neighbour..seq[0], ..., seq[m-1]..right neighbour
  std::vector<prob_t> fw, bw;  // m x K x 4 forward and backward of the stretch
  std::vector<prob_t> sumM, sumF;  // expected shares of the intervals, then of the error rates
  std::vector<prob_t> eM, eF;      // error rates of the stretch's positions
  std::vector<prob_t> em;          // their emission tables, 64 per position
  std::vector<prob_t> q;           // change probabilities of the intervals
};

// Starting fraction of a new neighbour pair: its two-point fraction less the
// chain's pairExcess, within [MinStart, 0.45].
prob_t startFraction(const pairMatrix_t &pm, int a, int b, prob_t excess) {
  prob_t t = pm.theta[static_cast<size_t>(a) * pm.n + b];
  if (!(t >= 0)) t = 0.5;
  return std::min(std::max(t - excess, MinStart), 0.45);
}

// How much the two-point fractions of neighbours exceed their fitted ones:
// wrong observations add to every pair of a marker, while the fit charges
// them to the error rates. The median over the intervals of the chain; new
// pairs start from their two-point fraction less this, so that a move is not
// judged on fractions a few EM steps cannot bring down.
prob_t pairExcess(const chain_t &c, const pairMatrix_t &pm) {
  std::vector<prob_t> excess;
  for (int i = 0; i + 1 < c.n; i++) {
    prob_t t = pm.theta[static_cast<size_t>(c.ord[i]) * pm.n + c.ord[i + 1]];
    if (t >= 0) excess.push_back(t - 0.5 * (c.thM[i] + c.thF[i]));
  }
  if (excess.empty()) return 0;
  std::nth_element(excess.begin(), excess.begin() + excess.size() / 2, excess.end());
  return std::max<prob_t>(0, excess[excess.size() / 2]);
}

// Scores the chain with positions lo..hi replaced by seq: the intervals that
// join markers already neighbours keep their fraction, the others start from
// the two-point fraction; then `iters` EM steps of the stretch's fractions
// and of its interior markers' error rates (the rest of the map fixed, so
// each step can only raise the likelihood of the whole map). The error rates
// must move too: a fit of a wrong order charges a misplaced marker's
// recombinants to its error rates, which would hide the gain of putting it
// right. Returns the natural log-likelihood of the whole map with the final
// values, left in s.tm, s.tf, s.eM and s.eF.
prob_t scoreStretch(const chain_t &c, const pairMatrix_t &pm, int lo, int hi, scratch_t &s, int iters,
                    bool split) {
  int m = hi - lo + 1, K = c.K, n = c.n;
  s.tm.resize(m + 1);
  s.tf.resize(m + 1);
  for (int j = 0; j <= m; j++) {
    int left = j == 0 ? (lo > 0 ? c.ord[lo - 1] : -1) : s.seq[j - 1];
    int right = j == m ? (hi < n - 1 ? c.ord[hi + 1] : -1) : s.seq[j];
    if (left < 0 || right < 0) {
      s.tm[j] = s.tf[j] = 0;
      continue;
    }
    int pl = c.pos[left], pr = c.pos[right];
    // Kept fractions are lifted off 0, which EM never leaves: two markers
    // fitted 0 apart are interchangeable, and would stay so after the move.
    if (pr == pl + 1 || pl == pr + 1) {
      int interval = std::min(pl, pr);
      s.tm[j] = std::max(c.thM[interval], MinStart);
      s.tf[j] = std::max(c.thF[interval], MinStart);
    } else {
      s.tm[j] = s.tf[j] = startFraction(pm, left, right, c.excess);
    }
  }
  s.eM.resize(m);
  s.eF.resize(m);
  s.em.resize(64 * static_cast<size_t>(m));
  for (int j = 0; j < m; j++) {
    bool end = lo + j == 0 || lo + j == n - 1;
    s.eM[j] = end ? 0 : std::max(c.errM[s.seq[j]], MinStart);
    s.eF[j] = end ? 0 : std::max(c.errF[s.seq[j]], MinStart);
    fillEmission(&s.em[64 * static_cast<size_t>(j)], s.eM[j], s.eF[j]);
  }
  s.fw.resize(static_cast<size_t>(m) * K * 4);
  s.bw.resize(static_cast<size_t>(m) * K * 4);
  s.sumM.resize(2 * m + 1);
  s.sumF.resize(2 * m + 1);
  const prob_t ones[4] = {1, 1, 1, 1};
  prob_t score = 0;
  std::vector<prob_t> &q = s.q;  // change probabilities of the m + 1 intervals
  q.resize(4 * (m + 1));
  for (int it = 0;; it++) {
    for (int j = 0; j <= m; j++) changeProbs(&q[4 * j], s.tm[j], s.tf[j]);
    auto exactAt = [&](int j) { return s.tm[j] < Exact && s.tf[j] < Exact; };
    // Forward through the stretch, closing with the right neighbour's backward entry.
    score = 0;
    for (int k = 0; k < K; k++) {
      prob_t logSum = lo > 0 ? c.fwdLog[static_cast<size_t>(lo - 1) * K + k] : std::log(0.25);
      const prob_t *v = lo > 0 ? &c.fwd[(static_cast<size_t>(lo - 1) * K + k) * 4] : ones;
      for (int j = 0; j < m; j++) {
        prob_t pre[4];
        if (j == 0 && lo == 0) {
          for (int t = 0; t < 4; t++) pre[t] = 1;
        } else {
          transit(&q[4 * j], exactAt(j), v, pre);
        }
        const prob_t *e = &s.em[64 * static_cast<size_t>(j) + 4 * (c.marks[s.seq[j]]->obs[k] & 15)];
        prob_t a[4], b = 0;
        for (int t = 0; t < 4; t++) b += a[t] = pre[t] * e[t];
        prob_t *out = &s.fw[(static_cast<size_t>(j) * K + k) * 4];
        for (int t = 0; t < 4; t++) out[t] = a[t] / b;
        logSum += std::log(b);
        v = out;
      }
      if (hi < n - 1) {
        prob_t g[4];
        transit(&q[4 * m], exactAt(m), &c.bwd[(static_cast<size_t>(hi + 1) * K + k) * 4], g);
        prob_t dot = v[0] * g[0] + v[1] * g[1] + v[2] * g[2] + v[3] * g[3];
        logSum += std::log(dot) + c.bwdLog[static_cast<size_t>(hi + 1) * K + k];
      }
      score += logSum;
    }
    if (it == iters) break;
    // Backward through the stretch.
    for (int k = 0; k < K; k++) {
      const prob_t *v = hi < n - 1 ? &c.bwd[(static_cast<size_t>(hi + 1) * K + k) * 4] : nullptr;
      for (int j = m - 1; j >= 0; j--) {
        prob_t g[4] = {1, 1, 1, 1};
        if (v) transit(&q[4 * (j + 1)], exactAt(j + 1), v, g);
        const prob_t *e = &s.em[64 * static_cast<size_t>(j) + 4 * (c.marks[s.seq[j]]->obs[k] & 15)];
        prob_t a[4], b = 0;
        for (int t = 0; t < 4; t++) b += a[t] = g[t] * e[t];
        prob_t *out = &s.bw[(static_cast<size_t>(j) * K + k) * 4];
        for (int t = 0; t < 4; t++) out[t] = a[t] / b;
        v = out;
      }
    }
    // Expected shares: slot j of sumM/sumF for interval j, slot m + 1 + j for
    // the error rates of stretch position j. All from this step's values.
    std::fill(s.sumM.begin(), s.sumM.end(), 0.0);
    std::fill(s.sumF.begin(), s.sumF.end(), 0.0);
    for (int k = 0; k < K; k++) {
      for (int j = 0; j <= m; j++) {
        if ((j == 0 && lo == 0) || (j == m && hi == n - 1) || exactAt(j)) continue;
        const prob_t *l = j == 0 ? &c.fwd[(static_cast<size_t>(lo - 1) * K + k) * 4]
                                 : &s.fw[(static_cast<size_t>(j - 1) * K + k) * 4];
        const prob_t *r = j == m ? &c.bwd[(static_cast<size_t>(hi + 1) * K + k) * 4]
                                 : &s.bw[(static_cast<size_t>(j) * K + k) * 4];
        prob_t w[4] = {0, 0, 0, 0};  // by change pattern
        for (int a = 0; a < 4; a++)
          for (int x = 0; x < 4; x++) w[x] += l[a] * r[a ^ x];
        prob_t b = 0;
        for (int x = 0; x < 4; x++) b += w[x] *= q[4 * j + x];
        s.sumM[j] += (w[1] + w[3]) / b;
        s.sumF[j] += (w[2] + w[3]) / b;
      }
      for (int j = 0; j < m; j++) {
        int at = lo + j;
        if (at == 0 || at == n - 1 || (s.eM[j] < Exact && s.eF[j] < Exact)) continue;
        // Prediction of the state from both sides, without this observation.
        prob_t fp[4] = {1, 1, 1, 1}, bp[4] = {1, 1, 1, 1};
        const prob_t *l = j == 0 ? &c.fwd[(static_cast<size_t>(lo - 1) * K + k) * 4]
                                 : &s.fw[(static_cast<size_t>(j - 1) * K + k) * 4];
        transit(&q[4 * j], exactAt(j), l, fp);
        const prob_t *r = j == m - 1 ? &c.bwd[(static_cast<size_t>(hi + 1) * K + k) * 4]
                                     : &s.bw[(static_cast<size_t>(j + 1) * K + k) * 4];
        transit(&q[4 * (j + 1)], exactAt(j + 1), r, bp);
        obs_t o = c.marks[s.seq[j]]->obs[k] & 15;
        prob_t qe[4];
        changeProbs(qe, s.eM[j], s.eF[j]);
        prob_t w[4] = {0, 0, 0, 0};
        for (int a = 0; a < 4; a++) {
          prob_t pa = fp[a] * bp[a];
          for (int x = 0; x < 4; x++)
            if (o & (1 << (a ^ x))) w[x] += pa;
        }
        prob_t b = 0;
        for (int x = 0; x < 4; x++) b += w[x] *= qe[x];
        s.sumM[m + 1 + j] += (w[1] + w[3]) / b;
        s.sumF[m + 1 + j] += (w[2] + w[3]) / b;
      }
    }
    for (int j = 0; j <= m; j++) {
      if ((j == 0 && lo == 0) || (j == m && hi == n - 1)) continue;
      if (exactAt(j)) {
        s.tm[j] = s.tf[j] = 0;
      } else if (split) {
        s.tm[j] = s.sumM[j] / K;
        s.tf[j] = s.sumF[j] / K;
      } else {
        s.tm[j] = s.tf[j] = 0.5 * (s.sumM[j] + s.sumF[j]) / K;
      }
    }
    for (int j = 0; j < m; j++) {
      int at = lo + j;
      if (at == 0 || at == n - 1) continue;
      if (s.eM[j] < Exact && s.eF[j] < Exact) {
        s.eM[j] = s.eF[j] = 0;
      } else if (split) {
        s.eM[j] = s.sumM[m + 1 + j] / K;
        s.eF[j] = s.sumF[m + 1 + j] / K;
      } else {
        s.eM[j] = s.eF[j] = 0.5 * (s.sumM[m + 1 + j] + s.sumF[m + 1 + j]) / K;
      }
      fillEmission(&s.em[64 * static_cast<size_t>(j)], s.eM[j], s.eF[j]);
    }
  }
  return score;
}

// Takes the error rates of an accepted stretch starting at position lo into
// the chain (interior positions only: the ends have none).
void takeErrors(chain_t &c, int lo, const scratch_t &s) {
  for (size_t j = 0; j < s.seq.size(); j++) {
    int at = lo + static_cast<int>(j);
    if (at == 0 || at == c.n - 1) continue;
    c.errM[s.seq[j]] = s.eM[j];
    c.errF[s.seq[j]] = s.eF[j];
    fillEmission(&c.emitIn[64 * static_cast<size_t>(s.seq[j])], s.eM[j], s.eF[j]);
  }
}

// Every move of a batch: markers and blocks of 2 and 3 from start positions
// p..p+BatchSize-1 moved up to `window` places either way, and reversals of
// 2..window+1 markers starting there.
void batchMoves(int n, int p, int window, std::vector<move_t> &moves) {
  moves.clear();
  for (int i = p; i < std::min(p + BatchSize, n); i++) {
    for (int len = 1; len <= 3; len++) {
      if (i + len > n) break;
      for (int shift = -window; shift <= window; shift++) {
        if (shift == 0) continue;
        int to = i + shift;
        if (to < 0 || to + len > n) continue;
        move_t mv;
        mv.kind = 0;
        mv.from = i;
        mv.len = len;
        mv.to = to;
        mv.lo = std::min(i, to);
        mv.hi = std::max(i, to) + len - 1;
        moves.push_back(mv);
      }
    }
    for (int j = i + 1; j <= std::min(i + window, n - 1); j++) {
      move_t mv;
      mv.kind = 1;
      mv.lo = mv.from = i;
      mv.hi = j;
      moves.push_back(mv);
    }
  }
}

// Composition of two successive fractions (a change over both intervals
// happens when exactly one of them changes).
inline prob_t composeFractions(prob_t a, prob_t b) { return a + b - 2 * a * b; }

// ln of sum_s left(s) [T(ta) E T(tb) right](s) over the individuals, where a
// null left stands for the uniform prior of a first position (no ta) and a
// null right for the end of the map (no tb); E is marker x's emission table
// `em`, or the identity when em is null (then only ta is used).
prob_t insertionTerm(const chain_t &c, int leftPos, int rightPos, int x, const prob_t *em, prob_t ta,
                     prob_t tb) {
  int K = c.K;
  prob_t qa[4], qb[4];
  changeProbs(qa, ta, ta);
  changeProbs(qb, tb, tb);
  bool exa = ta < Exact, exb = tb < Exact;
  const prob_t uniform[4] = {0.25, 0.25, 0.25, 0.25};
  const prob_t ones[4] = {1, 1, 1, 1};
  prob_t sum = 0;
  for (int k = 0; k < K; k++) {
    const prob_t *l = leftPos >= 0 ? &c.fwd[(static_cast<size_t>(leftPos) * K + k) * 4] : uniform;
    const prob_t *r = rightPos >= 0 ? &c.bwd[(static_cast<size_t>(rightPos) * K + k) * 4] : ones;
    prob_t v[4], w[4];
    if (leftPos >= 0) {
      transit(qa, exa, l, v);
    } else {
      for (int s = 0; s < 4; s++) v[s] = l[s];
    }
    if (em) {
      const prob_t *e = em + 4 * (c.marks[x]->obs[k] & 15);
      for (int s = 0; s < 4; s++) v[s] *= e[s];
      if (rightPos >= 0) {
        transit(qb, exb, v, w);
      } else {
        for (int s = 0; s < 4; s++) w[s] = v[s];
      }
    } else {
      for (int s = 0; s < 4; s++) w[s] = v[s];
    }
    sum += std::log(w[0] * r[0] + w[1] * r[1] + w[2] * r[2] + w[3] * r[3]);
  }
  return sum;
}

// Screens every place up to maxShift positions from marker x's own for a
// move of x beyond the reach of the window moves: the log-likelihood x's
// observations add where it is, against where it would go, both from the
// current tables with single-marker fractions (x's own data still counts in
// the tables, so the screen only proposes; scoreStretch decides). Returns
// the destination of the best such move, or -1.
int screenLongMove(const chain_t &c, const pairMatrix_t &pm, int i, int window, int maxShift) {
  int n = c.n, x = c.ord[i];
  auto pair = [&](int a, int b) { return startFraction(pm, a, b, c.excess); };
  const prob_t *emIn = c.emitIn.data() + 64 * static_cast<size_t>(x);
  // Where x is: with it, against its two neighbours joined directly.
  prob_t here;
  if (i > 0 && i < n - 1) {
    prob_t with = insertionTerm(c, i - 1, i + 1, x, emIn, pair(c.ord[i - 1], x), pair(x, c.ord[i + 1]));
    prob_t without = insertionTerm(c, i - 1, i + 1, x, nullptr,
                                   composeFractions(pair(c.ord[i - 1], x), pair(x, c.ord[i + 1])), 0);
    here = with - without;
  } else {
    return -1;  // ends move through the window moves only
  }
  int best = -1;
  prob_t bestGain = 0;
  for (int j = std::max(0, i - maxShift); j <= std::min(n - 2, i + maxShift); j++) {
    // Gap between positions j and j + 1; the destination index of x.
    int to = j >= i ? j : j + 1;
    if (std::abs(to - i) <= window) continue;
    prob_t tj = c.thM[j];
    prob_t with = insertionTerm(c, j, j + 1, x, emIn, pair(c.ord[j], x), pair(x, c.ord[j + 1]));
    prob_t without = insertionTerm(c, j, j + 1, x, nullptr, tj, 0);
    prob_t gain = with - without - here;
    if (gain > bestGain) {
      bestGain = gain;
      best = to;
    }
  }
  return best;
}

// Fits the order ord (indices into marks) into `map` (allocated for n markers).
void fitOrder(map_t *map, marker_t *const *marks, const std::vector<int> &ord, mapLlhdWork_t *work,
              int fitThreads) {
  for (size_t i = 0; i < ord.size(); i++) map->order[i] = marks[ord[i]];
  computeMapLlhdFast(map, work, fitThreads);
}

}  // namespace

bool orderLargeGroup(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                     const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                     largeOrderStats_t *stats, const largeOrderParams_t &params) {
  if (n < 1 || pm.n != n || pm.theta.size() != static_cast<size_t>(n) * n) return false;
  *order = startPath(pm, seed, params.numStarts, numThreads);
  return refineLargeOrder(map, order, ped, marks, n, pm, split, seed, numThreads, stats, params);
}

bool refineLargeOrder(map_t *map, std::vector<int> *order, pedigree_t *ped, marker_t *const *marks, int n,
                      const pairMatrix_t &pm, int split, uint32_t seed, int numThreads,
                      largeOrderStats_t *stats, const largeOrderParams_t &params) {
  if (n < 1 || pm.n != n || pm.theta.size() != static_cast<size_t>(n) * n) return false;
  if (order->size() != static_cast<size_t>(n)) return false;
  int threads = resolveThreads(numThreads);
  int K = ped->numInds;
  largeOrderStats_t local;
  largeOrderStats_t &st = stats ? *stats : local;
  st = largeOrderStats_t();

  std::vector<int> ord = *order;
  allocMap(map, ped, n, split);
  mapLlhdWork_t work;
  int fitThreads = fitThreadsFor(threads, n, K);
  fitOrder(map, marks, ord, &work, fitThreads);
  st.startLlhd = map->logLlhd;
  if (n < 4 || params.localOnly) return true;

  chain_t c;
  c.n = n;
  c.K = K;
  c.marks = marks;
  c.pos.resize(n);
  c.thM.resize(n - 1);
  c.thF.resize(n - 1);
  c.emitIn.resize(64 * static_cast<size_t>(n));
  c.emitEnd.resize(64);
  fillEmission(c.emitEnd.data(), 0, 0);
  c.fwd.resize(static_cast<size_t>(n) * K * 4);
  c.bwd.resize(static_cast<size_t>(n) * K * 4);
  c.fwdLog.resize(static_cast<size_t>(n) * K);
  c.bwdLog.resize(static_cast<size_t>(n) * K);
  c.errM.assign(n, 0.01);
  c.errF.assign(n, 0.01);

  map_t best;
  allocSimilarMap(&best, map);
  copyMap(&best, map);
  std::vector<int> bestOrd = ord;
  std::vector<scratch_t> scratch(threads);
  std::vector<move_t> moves;
  std::vector<prob_t> scores;
  sfmt_t rng;
  init_gen_rand(&rng, seed ^ 0x9e3779b9u);
  int window = std::max(1, std::min(params.window, n - 1));
  std::vector<char> changed(n, 1), changedBefore;  // positions moved in this and the last sweep

  for (int sweep = 0; sweep < params.maxSweeps; sweep++) {
    loadChain(c, &best, bestOrd);
    c.excess = pairExcess(c, pm);
    prob_t cur = chainLlhd(c);
    long acceptedBefore = st.accepted;
    changedBefore.swap(changed);
    changed.assign(n, 0);
    // Long moves of single markers: screened on the threads, each proposal
    // then scored exactly on the tables of the order as it stands.
    if (params.longShift > window) {
      std::vector<int> dest(n, -1);
      parallelFor(n, threads,
                  [&](int64_t i) { dest[i] = screenLongMove(c, pm, (int)i, window, params.longShift); });
      std::vector<int> movers;  // markers, in their order before the moves
      for (int i = 0; i < n; i++)
        if (dest[i] >= 0) movers.push_back(c.ord[i]);
      for (int x : movers) {
        int i = c.pos[x];
        int to = screenLongMove(c, pm, i, window, params.longShift);
        if (to < 0) continue;
        move_t mv;
        mv.from = i;
        mv.to = to;
        mv.lo = std::min(i, to);
        mv.hi = std::max(i, to);
        scratch_t &s = scratch[0];
        moveSequence(c, mv, s.seq);
        prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
        st.candidates++;
        if (!(got > cur + MinGain)) continue;
        for (int j = 0; j <= mv.hi - mv.lo; j++) {
          c.ord[mv.lo + j] = s.seq[j];
          c.pos[s.seq[j]] = mv.lo + j;
        }
        for (int j = 0; j <= mv.hi - mv.lo + 1; j++) {
          int interval = mv.lo - 1 + j;
          if (interval < 0 || interval > n - 2) continue;
          c.thM[interval] = s.tm[j];
          c.thF[interval] = s.tf[j];
        }
        takeErrors(c, mv.lo, s);
        cur = got;
        st.accepted++;
        std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
        forwardRange(c, mv.lo, n - 1);
        backwardRange(c, mv.hi, 0);
      }
    }
    int fwdValid = n - 1;
    // Batches start at a drawn offset, so that sweeps differ in how moves are grouped.
    int p = -randInt(&rng, BatchSize);
    int retries = 0;
    while (p < n) {
      int first = std::max(p, 0);
      // After the first sweep only the batches near the last sweep's moves
      // are looked at again: elsewhere nothing but the refit has changed.
      if (sweep > 0 && retries == 0) {
        int from = std::max(0, first - window - 3), to = std::min(n - 1, first + BatchSize + window + 3);
        if (std::find(changedBefore.begin() + from, changedBefore.begin() + to + 1, 1) ==
            changedBefore.begin() + to + 1) {
          p += BatchSize;
          continue;
        }
      }
      batchMoves(n, first, window, moves);
      if (p < 0) {  // the first, shortened batch
        moves.erase(std::remove_if(moves.begin(), moves.end(),
                                   [&](const move_t &mv) { return mv.from >= p + BatchSize; }),
                    moves.end());
      }
      int needFwd = std::min(n - 1, first + BatchSize + window);
      if (fwdValid < needFwd) {
        forwardRange(c, fwdValid + 1, needFwd);
        fwdValid = needFwd;
      }
      scores.assign(moves.size(), 0.0);
      int numMoves = static_cast<int>(moves.size());
      parallelForWorkers(numMoves, threads, [&](int64_t i, int worker) {
        scratch_t &s = scratch[worker];
        moveSequence(c, moves[i], s.seq);
        scores[i] = scoreStretch(c, pm, moves[i].lo, moves[i].hi, s, params.emIters, split != 0);
      });
      st.candidates += numMoves;
      int bestMove = -1;
      for (int i = 0; i < numMoves; i++)
        if (scores[i] > cur + MinGain && (bestMove < 0 || scores[i] > scores[bestMove])) bestMove = i;
      if (bestMove < 0 || retries >= MaxRetries) {
        p += BatchSize;
        retries = 0;
        continue;
      }
      // Take the move: the order and the fractions of its stretch, then the
      // tables it changed (forward lazily, backward at once down to the batch).
      const move_t &mv = moves[bestMove];
      scratch_t &s = scratch[0];
      moveSequence(c, mv, s.seq);
      prob_t got = scoreStretch(c, pm, mv.lo, mv.hi, s, params.emIters, split != 0);
      for (int j = 0; j <= mv.hi - mv.lo; j++) {
        c.ord[mv.lo + j] = s.seq[j];
        c.pos[s.seq[j]] = mv.lo + j;
      }
      for (int j = 0; j <= mv.hi - mv.lo + 1; j++) {
        int interval = mv.lo - 1 + j;
        if (interval < 0 || interval > n - 2) continue;
        c.thM[interval] = s.tm[j];
        c.thF[interval] = s.tf[j];
      }
      takeErrors(c, mv.lo, s);
      cur = got;
      st.accepted++;
      std::fill(changed.begin() + mv.lo, changed.begin() + mv.hi + 1, 1);
      fwdValid = std::min(fwdValid, mv.lo - 1);
      if (fwdValid < 0) {
        forwardRange(c, 0, 0);
        fwdValid = 0;
      }
      backwardRange(c, mv.hi, std::max(0, std::min(mv.lo, first) - 1));
      retries++;
    }
    st.sweeps++;
    if (st.accepted == acceptedBefore) break;
    fitOrder(map, marks, c.ord, &work, fitThreads);
    prob_t gain = map->logLlhd - best.logLlhd;
    if (!(gain > 0)) break;  // the refit lost what the local scores promised: keep the last order
    copyMap(&best, map);
    bestOrd = c.ord;
    if (gain < 0.01) break;
  }
  copyMap(map, &best);
  *order = bestOrd;
  freeMap(&best);
  return true;
}

}  // namespace qorv
