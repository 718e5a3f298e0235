// The candidate moves of the large-group search: which stretches to try,
// apart from how the chain scores them (largeOrderChain.cpp).
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "search/largeOrderChain.h"
#include "util/threadPool.h"

namespace qorv::refine {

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

namespace {

// The cuts of the chain, as the last position before each: -1, the intervals
// whose fitted fraction (the larger parent's) stands for at least
// `recombinants` recombinant individuals (the maxCuts largest of them, in
// map order), and n - 1.
std::vector<int> cutsOf(const chain_t &c, prob_t recombinants, size_t maxCuts) {
  auto fraction = [&](int i) { return std::max(c.thM[i], c.thF[i]); };
  std::vector<int> large;
  for (int i = 0; i + 1 < c.n; i++)
    if (fraction(i) * c.K >= recombinants) large.push_back(i);
  if (large.size() > maxCuts) {
    std::stable_sort(large.begin(), large.end(), [&](int a, int b) { return fraction(a) > fraction(b); });
    large.resize(maxCuts);
    std::sort(large.begin(), large.end());
  }
  std::vector<int> cut = {-1};
  cut.insert(cut.end(), large.begin(), large.end());
  cut.push_back(c.n - 1);
  return cut;
}

}  // namespace

void breakpointMoves(const chain_t &c, std::vector<move_t> &moves) {
  moves.clear();
  int n = c.n;
  std::vector<int> cut = cutsOf(c, BreakRecombinants, SIZE_MAX);
  int numCuts = static_cast<int>(cut.size());
  for (int p = 0; p < numCuts; p++) {
    for (int q = p + 1; q < numCuts && q - p <= BreakSpan; q++) {
      int lo = cut[p] + 1, mid = cut[q];
      if (mid - lo + 1 > MaxBlockSpan) break;
      if (mid - lo >= 1 && !(lo == 0 && mid == n - 1)) {  // turning the whole map changes nothing
        move_t mv;
        mv.kind = 1;
        mv.lo = mv.from = lo;
        mv.hi = mid;
        moves.push_back(mv);
      }
      for (int r = q + 1; r < numCuts && r - p <= BreakSpan; r++) {
        int hi = cut[r];
        if (hi - lo + 1 > MaxBlockSpan) break;
        move_t mv;  // blocks lo..mid and mid+1..hi exchanged
        mv.kind = 0;
        mv.from = lo;
        mv.len = mid - lo + 1;
        mv.to = hi - mv.len + 1;
        mv.lo = lo;
        mv.hi = hi;
        moves.push_back(mv);
      }
    }
  }
}

namespace {

// Markers on each side of a junction that its cost looks at: a marker
// informative in one parent only has no two-point fraction to one
// informative in the other only, so one pair alone may say nothing.
const int JunctionReach = 2;

// Up to JunctionReach markers from position `from` stepping by `step`,
// skipping positions skipLo..skipHi, within the map.
void sideOf(const chain_t &c, int from, int step, int skipLo, int skipHi, int *side, int *count) {
  *count = 0;
  for (int p = from; p >= 0 && p < c.n && *count < JunctionReach; p += step) {
    if (p >= skipLo && p <= skipHi) {
      p = step > 0 ? skipHi : skipLo;
      continue;
    }
    side[(*count)++] = c.ord[p];
  }
}

// Cost of a junction: the smallest two-point fraction between its sides (0
// at an end of the map, where there is no junction).
prob_t junctionCost(const pairMatrix_t &pm, const int *left, int numLeft, const int *right, int numRight) {
  if (numLeft == 0 || numRight == 0) return 0;
  prob_t best = 0.5;
  for (int a = 0; a < numLeft; a++)
    for (int b = 0; b < numRight; b++) {
      prob_t t = pm.theta[static_cast<size_t>(left[a]) * pm.n + right[b]];
      if (t >= 0 && t < best) best = t;
    }
  return best;
}

struct segmentCandidate_t {
  prob_t gain;
  move_t mv;
};

}  // namespace

void segmentMoves(const chain_t &c, const pairMatrix_t &pm, int threads, std::vector<move_t> &moves) {
  int n = c.n;
  std::vector<int> cut = cutsOf(c, SegmentRecombinants, SegmentCuts);
  int numCuts = static_cast<int>(cut.size());
  std::vector<std::pair<int, int>> segments;  // first and last position
  for (int p = 0; p + 1 < numCuts; p++)
    for (int q = p + 1; q < numCuts && q - p <= SegmentSpan; q++)
      if (!(cut[p] == -1 && cut[q] == n - 1)) segments.push_back({cut[p] + 1, cut[q]});
  // Each segment's best move, screened side by side.
  std::vector<segmentCandidate_t> best(segments.size(), segmentCandidate_t{0, move_t()});
  parallelFor(static_cast<int64_t>(segments.size()), threads, [&](int64_t k) {
    int lo = segments[k].first, hi = segments[k].second, len = hi - lo + 1;
    int l[JunctionReach], r[JunctionReach], nl = 0, nr = 0;
    int front[JunctionReach], back[JunctionReach], nf = 0, nb = 0;
    // What the segment's two junctions cost now, and what closing its gap costs.
    sideOf(c, lo - 1, -1, lo, hi, l, &nl);
    sideOf(c, lo, 1, n, n, front, &nf);
    nf = std::min(nf, len);
    sideOf(c, hi + 1, 1, lo, hi, r, &nr);
    sideOf(c, hi, -1, -1, -1, back, &nb);
    nb = std::min(nb, len);
    prob_t before = junctionCost(pm, l, nl, front, nf) + junctionCost(pm, back, nb, r, nr);
    prob_t closed = junctionCost(pm, l, nl, r, nr);
    segmentCandidate_t &b = best[k];
    for (int g = -1; g < n; g++) {  // the gap after position g
      if (g >= lo - 1 && g <= hi) continue;
      int gl[JunctionReach], gr[JunctionReach], ngl = 0, ngr = 0;
      sideOf(c, g, -1, lo, hi, gl, &ngl);
      sideOf(c, g + 1, 1, lo, hi, gr, &ngr);
      prob_t open = junctionCost(pm, gl, ngl, gr, ngr);
      for (int turn = 0; turn < 2; turn++) {
        // Leading and trailing sides of the segment as it would stand.
        const int *lead = turn ? back : front, *trail = turn ? front : back;
        int nLead = turn ? nb : nf, nTrail = turn ? nf : nb;
        prob_t after =
            closed + junctionCost(pm, gl, ngl, lead, nLead) + junctionCost(pm, trail, nTrail, gr, ngr);
        prob_t gain = before + open - after;
        if (!(gain > b.gain)) continue;
        b.gain = gain;
        b.mv = move_t();
        b.mv.kind = 0;
        b.mv.from = lo;
        b.mv.len = len;
        b.mv.turn = turn;
        b.mv.to = g > hi ? g - len + 1 : g + 1;
        b.mv.lo = std::min(lo, g + 1);
        b.mv.hi = std::max(hi, g);
      }
    }
  });
  std::vector<segmentCandidate_t> found;
  for (const segmentCandidate_t &b : best)
    if (b.gain > 0) found.push_back(b);
  std::stable_sort(found.begin(), found.end(),
                   [](const segmentCandidate_t &a, const segmentCandidate_t &b) { return a.gain > b.gain; });
  if (static_cast<int>(found.size()) > SegmentKeep) found.resize(SegmentKeep);
  for (const segmentCandidate_t &f : found) moves.push_back(f.mv);
}

namespace {

// Two-point distance of a pair in a zip: its fraction, at most 0.5.
inline prob_t zipDistance(const pairMatrix_t &pm, int a, int b) {
  return std::min(pairFraction(pm, a, b), static_cast<prob_t>(0.5));
}

// The order of the whole map with the strand (the markers informing parent
// `bit` only, in map order) merged back into the rest so that the path
// through the markers informing that parent is shortest, each strand marker
// within ZipReach of those markers of where it stands now.
std::vector<int> zipStrand(const chain_t &c, const pairMatrix_t &pm, int bit) {
  int n = c.n;
  std::vector<int> strand, rest, guide;  // guide: the rest's markers that inform the parent
  std::vector<int> slot;                 // per strand marker: guide markers before it now
  std::vector<int> restBefore;           // per strand marker: rest markers before it now
  std::vector<int> guideAt;              // per guide marker: its index in rest
  for (int p = 0; p < n; p++) {
    int x = c.ord[p];
    if (c.informs[x] == bit) {
      strand.push_back(x);
      slot.push_back(static_cast<int>(guide.size()));
      restBefore.push_back(static_cast<int>(rest.size()));
    } else {
      if (c.informs[x] & bit) {
        guide.push_back(x);
        guideAt.push_back(static_cast<int>(rest.size()));
      }
      rest.push_back(x);
    }
  }
  int na = static_cast<int>(strand.size()), nb = static_cast<int>(guide.size());
  if (na == 0 || nb == 0) return c.ord;
  // Row i holds the states with i strand markers placed, j guide markers
  // placed for j in [first[i], last[i]]; flag 0: the last one placed is a
  // strand marker, 1: a guide marker (or none yet).
  std::vector<int> first(na + 1), last(na + 1);
  auto bandLo = [&](int i) { return std::max(0, slot[i] - ZipReach); };
  auto bandHi = [&](int i) { return std::min(nb, slot[i] + ZipReach); };
  std::vector<size_t> rowAt(na + 2, 0);
  for (int i = 0; i <= na; i++) {
    first[i] = i > 0 ? bandLo(i - 1) : 0;
    last[i] = i < na ? bandHi(i) : nb;
    rowAt[i + 1] = rowAt[i] + static_cast<size_t>(last[i] - first[i] + 1);
  }
  const prob_t Inf = 1e300;
  std::vector<prob_t> cost(2 * rowAt[na + 1], Inf);
  std::vector<unsigned char> from(2 * rowAt[na + 1], 0);  // flag of the state before
  auto at = [&](int i, int j, int flag) { return 2 * (rowAt[i] + static_cast<size_t>(j - first[i])) + flag; };
  auto lastMarker = [&](int i, int j, int flag) {
    return flag == 0 ? strand[i - 1] : (j > 0 ? guide[j - 1] : -1);
  };
  auto step = [&](int i, int j, int flag, int x) {
    int y = lastMarker(i, j, flag);
    return y < 0 ? 0 : zipDistance(pm, y, x);
  };
  for (int i = 0; i <= na; i++) {
    for (int j = first[i]; j <= last[i]; j++) {
      if (i == 0 && j == 0) {
        cost[at(0, 0, 1)] = 0;
        continue;
      }
      // A strand marker placed last: from row i - 1 with j guide markers.
      if (i > 0 && j >= bandLo(i - 1) && j <= bandHi(i - 1)) {
        for (int g = 0; g < 2; g++) {
          prob_t before = cost[at(i - 1, j, g)];
          if (before >= Inf) continue;
          prob_t v = before + step(i - 1, j, g, strand[i - 1]);
          if (v < cost[at(i, j, 0)]) {
            cost[at(i, j, 0)] = v;
            from[at(i, j, 0)] = static_cast<unsigned char>(g);
          }
        }
      }
      // A guide marker placed last: from the same row with j - 1.
      if (j > first[i]) {
        for (int g = 0; g < 2; g++) {
          prob_t before = cost[at(i, j - 1, g)];
          if (before >= Inf) continue;
          prob_t v = before + step(i, j - 1, g, guide[j - 1]);
          if (v < cost[at(i, j, 1)]) {
            cost[at(i, j, 1)] = v;
            from[at(i, j, 1)] = static_cast<unsigned char>(g);
          }
        }
      }
    }
  }
  // The new slot of each strand marker, traced back from the end.
  std::vector<int> newSlot(na);
  int i = na, j = nb, flag = cost[at(na, nb, 0)] < cost[at(na, nb, 1)] ? 0 : 1;
  if (cost[at(na, nb, flag)] >= Inf) return c.ord;
  while (i > 0 || j > 0) {
    int g = from[at(i, j, flag)];
    if (flag == 0) {
      newSlot[i - 1] = j;
      i--;
    } else {
      j--;
    }
    flag = g;
  }
  // Where among the rest each strand marker goes: where it is when its slot
  // is unchanged; else as near its place as the slot allows (the markers of
  // the other parent between two guide markers say nothing about it).
  std::vector<int> target(na);
  for (int k = 0; k < na; k++) {
    int s = newSlot[k];
    int t = restBefore[k];
    if (s < slot[k])
      t = guideAt[s];
    else if (s > slot[k])
      t = guideAt[s - 1] + 1;
    target[k] = k > 0 ? std::max(t, target[k - 1]) : t;
  }
  std::vector<int> merged;
  merged.reserve(n);
  int k = 0;
  for (int r = 0; r <= static_cast<int>(rest.size()); r++) {
    while (k < na && target[k] == r) merged.push_back(strand[k++]);
    if (r < static_cast<int>(rest.size())) merged.push_back(rest[r]);
  }
  return merged;
}

// Length of the path through the markers informing parent `bit` when
// positions lo..hi hold seq (the rest of the map as it stands), counted
// from the last such marker before lo to the first after hi.
prob_t parentPathOf(const chain_t &c, const pairMatrix_t &pm, int bit, int lo, int hi, const int *seq) {
  int prev = -1;
  for (int p = lo - 1; p >= 0 && prev < 0; p--)
    if (c.informs[c.ord[p]] & bit) prev = c.ord[p];
  prob_t len = 0;
  for (int q = 0; q <= hi - lo; q++) {
    if (!(c.informs[seq[q]] & bit)) continue;
    if (prev >= 0) len += zipDistance(pm, prev, seq[q]);
    prev = seq[q];
  }
  for (int p = hi + 1; p < c.n; p++)
    if (c.informs[c.ord[p]] & bit) {
      if (prev >= 0) len += zipDistance(pm, prev, c.ord[p]);
      break;
    }
  return len;
}

struct zipCandidate_t {
  prob_t gain;
  move_t mv;
};

}  // namespace

void zipMoves(const chain_t &c, const pairMatrix_t &pm, std::vector<move_t> &moves) {
  if (c.informs.size() != static_cast<size_t>(c.n)) return;
  std::vector<zipCandidate_t> found;
  for (int bit = 1; bit <= 2; bit++) {
    std::vector<int> merged = zipStrand(c, pm, bit);
    // The stretches where the merged order differs: it holds the same
    // markers as the current one up to every position p where the markers
    // of 0..p are those of 0..p now.
    int start = 0, reach = -1;
    for (int p = 0; p < c.n; p++) {
      reach = std::max(reach, c.pos[merged[p]]);
      if (reach != p) continue;
      int lo = start, hi = p;
      start = p + 1;
      if (std::equal(merged.begin() + lo, merged.begin() + hi + 1, c.ord.begin() + lo)) continue;
      if (hi - lo + 1 > ZipSpan) continue;
      prob_t gain = parentPathOf(c, pm, bit, lo, hi, c.ord.data() + lo) -
                    parentPathOf(c, pm, bit, lo, hi, merged.data() + lo);
      if (!(gain > 0)) continue;
      zipCandidate_t z{gain, move_t()};
      z.mv.kind = 2;
      z.mv.lo = lo;
      z.mv.hi = hi;
      z.mv.seq.assign(merged.begin() + lo, merged.begin() + hi + 1);
      found.push_back(std::move(z));
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const zipCandidate_t &a, const zipCandidate_t &b) { return a.gain > b.gain; });
  if (static_cast<int>(found.size()) > ZipKeep) found.resize(ZipKeep);
  for (zipCandidate_t &f : found) moves.push_back(std::move(f.mv));
}

}  // namespace qorv::refine
