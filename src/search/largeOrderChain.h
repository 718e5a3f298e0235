// The windowed likelihood that the large-group search refines its order
// with: the chain of the current order with its forward and backward tables,
// the local moves, and the score of a move on the stretch it changes. Shared
// by the search's own files only (largeOrder*.cpp).
#pragma once

#include <algorithm>
#include <vector>

#include "data/genmap.h"
#include "map/map.h"
#include "search/largeOrder.h"

namespace qorv::refine {

const prob_t Exact = 1e-7;     // below this in both parents a pair is exact (as the fit treats it)
const prob_t MinGain = 1e-4;   // natural-log gain a local move must bring
const int MaxRetries = 4;      // re-evaluations of one batch after a move was taken
const int BatchSize = 4;       // start positions whose moves are compared together
const prob_t MinStart = 1e-4;  // lowest starting fraction or error rate of a stretch
const int NearMove = 3;        // positions around a move whose blocks are tried again in later sweeps
// A candidate screened with fewer EM steps is scored in full when it comes
// within ScreenSlack (natural log) of a gain; of a batch's window moves, at
// most ScreenKeep are.
const prob_t ScreenSlack = 0.5;
const int ScreenKeep = 8;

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
  std::vector<char> informs;        // per marker: bit 1 if it informs the mother, bit 2 the father

  const prob_t *emission(int marker, int position) const {
    return position == 0 || position == n - 1 ? emitEnd.data() : emitIn.data() + 64 * marker;
  }
};

// A local move: positions lo..hi receive `seq` (the same markers in a new order).
struct move_t {
  int lo = 0, hi = 0;
  int kind = 0;  // 0 marker or block moved, 1 reversal, 2 a new order of lo..hi given in seq
  int from = 0, len = 1, to = 0;
  int turn = 0;          // kind 0: non-zero when the block moved is also turned round
  std::vector<int> seq;  // kind 2: the markers of positions lo..hi after the move, as given
};

// Scratch of one candidate evaluation (one per thread).
struct scratch_t {
  std::vector<int> seq;
  std::vector<prob_t> tm, tf;  // the m + 1 intervals: left neighbour..seq[0], ..., seq[m-1]..right neighbour
  std::vector<prob_t> fw, bw;  // m x K x 4 forward and backward of the stretch
  std::vector<prob_t> sumM, sumF;  // expected shares of the intervals, then of the error rates
  std::vector<prob_t> eM, eF;      // error rates of the stretch's positions
  std::vector<prob_t> em;          // their emission tables, 64 per position
  std::vector<prob_t> q;           // change probabilities of the intervals
  std::vector<prob_t> logs;        // per individual: log-likelihood so far
};

// The probabilities of no change, a change in the mother only, in the father
// only and in both, over an interval of fractions rm and rf.
inline void changeProbs(prob_t q[4], prob_t rm, prob_t rf) {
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
  // The change in the mother, then in the father: half the products of the
  // four-way sum (bit 0 of a state is the mother's, bit 1 the father's).
  prob_t rm = q[1] + q[3], rf = q[2] + q[3];
  prob_t km = 1 - rm, kf = 1 - rf;
  prob_t m0 = km * v[0] + rm * v[1], m1 = km * v[1] + rm * v[0];
  prob_t m2 = km * v[2] + rm * v[3], m3 = km * v[3] + rm * v[2];
  out[0] = kf * m0 + rf * m2;
  out[1] = kf * m1 + rf * m3;
  out[2] = kf * m2 + rf * m0;
  out[3] = kf * m3 + rf * m1;
}

// The two-point fraction of a pair, 0.5 where it has none.
inline prob_t pairFraction(const pairMatrix_t &pm, int a, int b) {
  prob_t t = pm.theta[static_cast<size_t>(a) * pm.n + b];
  return t >= 0 ? t : 0.5;
}

// Starting fraction of a new neighbour pair: its two-point fraction less the
// chain's pairExcess, within [MinStart, 0.45].
inline prob_t startFraction(const pairMatrix_t &pm, int a, int b, prob_t excess) {
  return std::min(std::max(pairFraction(pm, a, b) - excess, MinStart), 0.45);
}

// The emission table (16 codes x 4 states) of error rates em and ef.
void fillEmission(prob_t *table, prob_t em, prob_t ef);
// Forward entries of positions from..to; backward entries of positions from
// down to to. The same entries on any number of threads.
void forwardRange(chain_t &c, int from, int to, int threads = 1);
void backwardRange(chain_t &c, int from, int to, int threads = 1);
// Natural log-likelihood of the chain, from the forward tables.
prob_t chainLlhd(const chain_t &c);
// Sizes the chain's tables for n markers of K individuals (no order loaded yet).
void layOutChain(chain_t &c, const marker_t *const *marks, int n, int K);
// Loads a fitted map into the chain (the map's order given as indices in ord).
void loadChain(chain_t &c, const map_t *map, const std::vector<int> &ord, int threads = 1);
// The markers of positions mv.lo..mv.hi after the move, into seq.
void moveSequence(const chain_t &c, const move_t &mv, std::vector<int> &seq);
// How much the two-point fractions of neighbours exceed their fitted ones (median).
prob_t pairExcess(const chain_t &c, const pairMatrix_t &pm);
// Natural log-likelihood of the map with positions lo..hi replaced by s.seq,
// after `iters` EM steps of the stretch (values left in s).
prob_t scoreStretch(const chain_t &c, const pairMatrix_t &pm, int lo, int hi, scratch_t &s, int iters,
                    bool split);
// Takes a move scored into s into the chain: the order of its stretch, the
// fractions of its intervals and the error rates of its interior markers.
void takeMove(chain_t &c, const move_t &mv, const scratch_t &s);
// Every move of the batch of start positions p..p+BatchSize-1.
void batchMoves(int n, int p, int window, std::vector<move_t> &moves);
// Block moves between the breakpoints of the chain: the intervals whose
// fitted fraction (the larger parent's) stands for at least BreakRecombinants
// recombinant individuals, and the two ends. A block between two breakpoints is reversed, or exchanged with
// the block after it, for blocks up to BreakSpan breakpoints and MaxBlockSpan positions long. A misordered
// stretch shows as such blocks: the search by window moves cannot shift a dozen markers at once, and the
// start path leaves blocks swapped or turned where the two-point distances of neighbours hardly differ.
const prob_t BreakRecombinants = 1;
const int BreakSpan = 6;
const int MaxBlockSpan = 120;
const int MaxBlockRounds = 8;  // rounds of breakpoint moves per sweep
void breakpointMoves(const chain_t &c, std::vector<move_t> &moves);
// Moves of whole segments across the map, for separate parental maps: a
// start path can run out along one strand of a stretch and come back along
// the other, leaving segments of dozens of markers hundreds of positions
// from their place, beyond every move above. The cuts are the intervals
// whose fitted fraction stands for at least SegmentRecombinants recombinant
// individuals (the SegmentCuts largest of them) and the two ends; a segment
// of up to SegmentSpan consecutive pieces between cuts is moved between any
// two other neighbours, either way round. Per segment the move whose
// junctions (the two-point fractions across those it opens and closes)
// gain most is found, screened on `threads` threads; the SegmentKeep
// segments whose moves gain most are proposed, to be scored as the block
// moves are. (Turning a segment where it is, on the same screen, lost on
// one of three simulated families more than it won on another.)
const prob_t SegmentRecombinants = 3;
const int SegmentCuts = 80;
const int SegmentSpan = 6;
const int SegmentKeep = 16;
void segmentMoves(const chain_t &c, const pairMatrix_t &pm, int threads, std::vector<move_t> &moves);
// Zips, for separate parental maps: the markers informative in one parent
// only form a strand of their own, ordered against the rest through the
// markers that inform that parent alone. A start path or a chain of local
// moves can leave such a marker a few dozen places off: where it stands its
// neighbours are markers of the other parent, which say nothing about it,
// so neither the long-move screen nor a block move sees where it belongs.
// For each parent the strand of its own markers is merged back into the
// rest, each keeping its order, by a dynamic programme over the two-point
// fractions of the markers that parent informs, each strand marker kept
// within ZipReach of them of where it stands; every stretch where the
// merged order differs from the current one (at most ZipSpan positions) is
// one move, and the ZipKeep whose fractions gain most are proposed, to be
// scored as the block moves are.
const int ZipReach = 48;
const int ZipSpan = 160;
const int ZipKeep = 32;
void zipMoves(const chain_t &c, const pairMatrix_t &pm, std::vector<move_t> &moves);
// The destination of the best long move of the marker at position i, or -1.
// With byParent (separate parental maps), each parent's fractions to the
// marker come from its nearest neighbours that inform that parent, and the
// interval it would split keeps its fitted fractions where it does not:
// a marker of one parent only, among markers of the other, otherwise looks
// out of place wherever it goes.
int screenLongMove(const chain_t &c, const pairMatrix_t &pm, int i, int window, int maxShift, bool byParent);

}  // namespace qorv::refine
