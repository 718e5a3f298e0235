// The windowed likelihood of the large-group search (see largeOrderChain.h).
#include "search/largeOrderChain.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "util/threadPool.h"

namespace qorv::refine {

namespace {

// out = a / (a[0] + ... + a[3]); returns the sum.
inline prob_t normalise(const prob_t a[4], prob_t *out) {
  prob_t b = a[0] + a[1] + a[2] + a[3];
  prob_t inv = 1 / b;
  for (int s = 0; s < 4; s++) out[s] = a[s] * inv;
  return b;
}

}  // namespace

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

namespace {

// Each individual's chain stands on its own, so a long range is split among
// threads by individuals: the entries are the same on any number of them.
// Shorter ranges are not worth waking the threads for.
const long SplitEntries = 1 << 16;

template <class Fn>
void byIndividuals(int K, long entries, int threads, Fn &&fn) {
  int chunks = entries >= SplitEntries ? std::min(threads, K) : 1;
  if (chunks <= 1) {
    fn(0, K);
    return;
  }
  parallelFor(chunks, chunks, [&](int64_t i) {
    fn(static_cast<int>(i * K / chunks), static_cast<int>((i + 1) * K / chunks));
  });
}

// Forward entries of positions from..to for individuals k0..k1-1.
void forwardOf(chain_t &c, int from, int to, int k0, int k1) {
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
    for (int k = k0; k < k1; k++) {
      prob_t pre[4] = {1, 1, 1, 1};
      prob_t base = std::log(0.25);
      if (p > 0) {
        transit(q, exact, &c.fwd[(static_cast<size_t>(p - 1) * K + k) * 4], pre);
        base = c.fwdLog[static_cast<size_t>(p - 1) * K + k];
      }
      const prob_t *e = em + 4 * (obs[k] & 15);
      prob_t a[4];
      for (int s = 0; s < 4; s++) a[s] = pre[s] * e[s];
      prob_t b = normalise(a, &c.fwd[(static_cast<size_t>(p) * K + k) * 4]);
      c.fwdLog[static_cast<size_t>(p) * K + k] = base + std::log(b);
    }
  }
}

// Backward entries of positions from down to to for individuals k0..k1-1.
void backwardOf(chain_t &c, int from, int to, int k0, int k1) {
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
    for (int k = k0; k < k1; k++) {
      prob_t g[4] = {1, 1, 1, 1};
      prob_t base = 0;
      if (p < n - 1) {
        transit(q, exact, &c.bwd[(static_cast<size_t>(p + 1) * K + k) * 4], g);
        base = c.bwdLog[static_cast<size_t>(p + 1) * K + k];
      }
      const prob_t *e = em + 4 * (obs[k] & 15);
      prob_t a[4];
      for (int s = 0; s < 4; s++) a[s] = g[s] * e[s];
      prob_t b = normalise(a, &c.bwd[(static_cast<size_t>(p) * K + k) * 4]);
      c.bwdLog[static_cast<size_t>(p) * K + k] = base + std::log(b);
    }
  }
}

}  // namespace

// Forward entries of positions from..to (from >= 0; position from - 1 valid).
void forwardRange(chain_t &c, int from, int to, int threads) {
  long entries = static_cast<long>(to - from + 1) * c.K;
  byIndividuals(c.K, entries, threads, [&](int k0, int k1) { forwardOf(c, from, to, k0, k1); });
}

// Backward entries of positions from down to to (position from + 1 valid).
void backwardRange(chain_t &c, int from, int to, int threads) {
  long entries = static_cast<long>(from - to + 1) * c.K;
  byIndividuals(c.K, entries, threads, [&](int k0, int k1) { backwardOf(c, from, to, k0, k1); });
}

// Natural log-likelihood of the chain, from the forward tables.
prob_t chainLlhd(const chain_t &c) {
  prob_t sum = 0;
  for (int k = 0; k < c.K; k++) sum += c.fwdLog[static_cast<size_t>(c.n - 1) * c.K + k];
  return sum;
}

void layOutChain(chain_t &c, const marker_t *const *marks, int n, int K) {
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
}

// Loads a fitted map into the chain (the map's order given as indices in ord).
void loadChain(chain_t &c, const map_t *map, const std::vector<int> &ord, int threads) {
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
  forwardRange(c, 0, c.n - 1, threads);
  backwardRange(c, c.n - 1, 0, threads);
}

void moveSequence(const chain_t &c, const move_t &mv, std::vector<int> &seq) {
  if (mv.kind == 2) {
    seq = mv.seq;
    return;
  }
  seq.assign(c.ord.begin() + mv.lo, c.ord.begin() + mv.hi + 1);
  if (mv.kind == 1) {
    std::reverse(seq.begin(), seq.end());
  } else if (mv.to > mv.from) {  // block at the front of the range goes to its end
    std::rotate(seq.begin(), seq.begin() + mv.len, seq.end());
    if (mv.turn) std::reverse(seq.end() - mv.len, seq.end());
  } else {  // block at the end of the range goes to its front
    std::rotate(seq.begin(), seq.end() - mv.len, seq.end());
    if (mv.turn) std::reverse(seq.begin(), seq.begin() + mv.len);
  }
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
  prob_t score = 0;
  std::vector<prob_t> &q = s.q;  // change probabilities of the m + 1 intervals
  q.resize(4 * (m + 1));
  for (int it = 0;; it++) {
    for (int j = 0; j <= m; j++) changeProbs(&q[4 * j], s.tm[j], s.tf[j]);
    auto exactAt = [&](int j) { return s.tm[j] < Exact && s.tf[j] < Exact; };
    // Forward through the stretch, closing with the right neighbour's backward
    // entry. Only the last step's score is returned, so the earlier steps
    // skip the logarithms.
    bool scored = it == iters;
    // Position by position over all individuals: each individual's chain
    // depends on its last step, so running the individuals side by side
    // keeps the divisions from waiting on each other.
    std::vector<prob_t> &logs = s.logs;
    logs.resize(K);
    if (scored)
      for (int k = 0; k < K; k++)
        logs[k] = lo > 0 ? c.fwdLog[static_cast<size_t>(lo - 1) * K + k] : std::log(0.25);
    for (int j = 0; j < m; j++) {
      const obs_t *obs = c.marks[s.seq[j]]->obs;
      const prob_t *em = &s.em[64 * static_cast<size_t>(j)];
      bool first = j == 0 && lo == 0, exact = exactAt(j);
      const prob_t *prev = j == 0 ? (lo > 0 ? &c.fwd[static_cast<size_t>(lo - 1) * K * 4] : nullptr)
                                  : &s.fw[static_cast<size_t>(j - 1) * K * 4];
      prob_t *outs = &s.fw[static_cast<size_t>(j) * K * 4];
      for (int k = 0; k < K; k++) {
        prob_t pre[4] = {1, 1, 1, 1};
        if (!first) transit(&q[4 * j], exact, prev + 4 * k, pre);
        const prob_t *e = em + 4 * (obs[k] & 15);
        prob_t a[4];
        for (int t = 0; t < 4; t++) a[t] = pre[t] * e[t];
        prob_t b = normalise(a, outs + 4 * k);
        if (scored) logs[k] += std::log(b);
      }
    }
    if (scored) {
      score = 0;
      const prob_t *last = &s.fw[static_cast<size_t>(m - 1) * K * 4];
      for (int k = 0; k < K; k++) {
        if (hi < n - 1) {
          prob_t g[4];
          const prob_t *v = last + 4 * k;
          transit(&q[4 * m], exactAt(m), &c.bwd[(static_cast<size_t>(hi + 1) * K + k) * 4], g);
          prob_t dot = v[0] * g[0] + v[1] * g[1] + v[2] * g[2] + v[3] * g[3];
          logs[k] += std::log(dot) + c.bwdLog[static_cast<size_t>(hi + 1) * K + k];
        }
        score += logs[k];
      }
      break;
    }
    // Backward through the stretch, in the same way.
    for (int j = m - 1; j >= 0; j--) {
      const obs_t *obs = c.marks[s.seq[j]]->obs;
      const prob_t *em = &s.em[64 * static_cast<size_t>(j)];
      bool exact = exactAt(j + 1);
      const prob_t *next = j == m - 1 ? (hi < n - 1 ? &c.bwd[static_cast<size_t>(hi + 1) * K * 4] : nullptr)
                                      : &s.bw[static_cast<size_t>(j + 1) * K * 4];
      prob_t *outs = &s.bw[static_cast<size_t>(j) * K * 4];
      for (int k = 0; k < K; k++) {
        prob_t g[4] = {1, 1, 1, 1};
        if (next) transit(&q[4 * (j + 1)], exact, next + 4 * k, g);
        const prob_t *e = em + 4 * (obs[k] & 15);
        prob_t a[4];
        for (int t = 0; t < 4; t++) a[t] = g[t] * e[t];
        normalise(a, outs + 4 * k);
      }
    }
    // Expected shares: slot j of sumM/sumF for interval j, slot m + 1 + j for
    // the error rates of stretch position j. All from this step's values.
    // Each slot sums over the individuals in their order, one slot at a time,
    // so that the tables are read along their rows.
    std::fill(s.sumM.begin(), s.sumM.end(), 0.0);
    std::fill(s.sumF.begin(), s.sumF.end(), 0.0);
    for (int j = 0; j <= m; j++) {
      if ((j == 0 && lo == 0) || (j == m && hi == n - 1) || exactAt(j)) continue;
      const prob_t *ls =
          j == 0 ? &c.fwd[static_cast<size_t>(lo - 1) * K * 4] : &s.fw[static_cast<size_t>(j - 1) * K * 4];
      const prob_t *rs =
          j == m ? &c.bwd[static_cast<size_t>(hi + 1) * K * 4] : &s.bw[static_cast<size_t>(j) * K * 4];
      const prob_t *qj = &q[4 * j];
      prob_t sumM = 0, sumF = 0;
      for (int k = 0; k < K; k++) {
        const prob_t *l = ls + 4 * k, *r = rs + 4 * k;
        prob_t w[4] = {0, 0, 0, 0};  // by change pattern
        for (int a = 0; a < 4; a++)
          for (int x = 0; x < 4; x++) w[x] += l[a] * r[a ^ x];
        prob_t b = 0;
        for (int x = 0; x < 4; x++) b += w[x] *= qj[x];
        sumM += (w[1] + w[3]) / b;
        sumF += (w[2] + w[3]) / b;
      }
      s.sumM[j] = sumM;
      s.sumF[j] = sumF;
    }
    for (int j = 0; j < m; j++) {
      int at = lo + j;
      if (at == 0 || at == n - 1 || (s.eM[j] < Exact && s.eF[j] < Exact)) continue;
      // Prediction of the state from both sides, without this observation.
      const prob_t *ls =
          j == 0 ? &c.fwd[static_cast<size_t>(lo - 1) * K * 4] : &s.fw[static_cast<size_t>(j - 1) * K * 4];
      const prob_t *rs = j == m - 1 ? &c.bwd[static_cast<size_t>(hi + 1) * K * 4]
                                    : &s.bw[static_cast<size_t>(j + 1) * K * 4];
      const prob_t *qa = &q[4 * j], *qb = &q[4 * (j + 1)];
      bool exa = exactAt(j), exb = exactAt(j + 1);
      const obs_t *obs = c.marks[s.seq[j]]->obs;
      prob_t qe[4];
      changeProbs(qe, s.eM[j], s.eF[j]);
      prob_t sumM = 0, sumF = 0;
      for (int k = 0; k < K; k++) {
        prob_t fp[4] = {1, 1, 1, 1}, bp[4] = {1, 1, 1, 1};
        transit(qa, exa, ls + 4 * k, fp);
        transit(qb, exb, rs + 4 * k, bp);
        obs_t o = obs[k] & 15;
        prob_t w[4] = {0, 0, 0, 0};
        for (int a = 0; a < 4; a++) {
          prob_t pa = fp[a] * bp[a];
          for (int x = 0; x < 4; x++)
            if (o & (1 << (a ^ x))) w[x] += pa;
        }
        prob_t b = 0;
        for (int x = 0; x < 4; x++) b += w[x] *= qe[x];
        sumM += (w[1] + w[3]) / b;
        sumF += (w[2] + w[3]) / b;
      }
      s.sumM[m + 1 + j] = sumM;
      s.sumF[m + 1 + j] = sumF;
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

void takeMove(chain_t &c, const move_t &mv, const scratch_t &s) {
  int n = c.n;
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
}

}  // namespace qorv::refine
