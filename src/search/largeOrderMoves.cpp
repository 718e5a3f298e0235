// The candidate moves of the large-group search: which stretches to try,
// apart from how the chain scores them (largeOrderChain.cpp).
#include <algorithm>
#include <vector>

#include "search/largeOrderChain.h"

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

void breakpointMoves(const chain_t &c, std::vector<move_t> &moves) {
  moves.clear();
  int n = c.n;
  // Breakpoints as the last position before a break: -1 and n - 1 for the ends.
  std::vector<int> cut = {-1};
  for (int i = 0; i + 1 < n; i++)
    if (std::max(c.thM[i], c.thF[i]) * c.K >= BreakRecombinants) cut.push_back(i);
  cut.push_back(n - 1);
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

}  // namespace qorv::refine
