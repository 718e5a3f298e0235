#include <algorithm>
#include <cmath>

#include "map/mapLlhdCommon.h"
#include "map/mapLlhdFastInternal.h"

namespace qorv {
namespace fastLlhd {

using namespace mapLlhdCommon;

namespace {

const int ProductLanes = 8;
const int ColumnRun =
    32;  // rows multiplied into a column lane before its logarithm (as many terms as a row lane)
const int ProductBlock = 256;                // normalisers of one row multiplied before a logarithm
const prob_t Unit = 1.1102230246251565e-16;  // 2^-53, the unit roundoff of a double
const prob_t BoundSafety = 8;

// The exact log-likelihood of a step from its normalisers: ln of each, summed
// in the plain engine's order (positions ascending, individuals ascending
// within each, across the blocks in order), times log10 e.
prob_t exactLlhd(const map_t *map, const normsView_t &norms) {
  int numInds = std::max(map->ped->numInds, 0);
  prob_t sum = 0;
  for (int i = 1; i < map->numMarks; i++) {
    for (int b = 0; b < norms.numBlocks; b++) {
      const prob_t *row = norms.blocks[b] + (size_t)i * norms.stride;
      int count = std::min(norms.blockInds, numInds - b * norms.blockInds);
      for (int k = 0; k < count; k++) sum += std::log(row[k]);
    }
  }
  return sum * Log10e;
}

}  // namespace

// Adds the normalisers b[k0..k1-1] of one row to the estimate: lane products
// of up to ProductBlock / ProductLanes terms, each in (1e-300, 1e300) since
// every normaliser is a probability; a block whose products leave that range
// (a normaliser of 0 or NaN, or many tiny ones) is taken one logarithm per
// normaliser.
void estimateRow(const prob_t *b, int k0, int k1, estimate_t *est) {
  for (int start = k0; start < k1; start += ProductBlock) {
    int end = std::min(k1, start + ProductBlock);
    prob_t lane[ProductLanes];
    for (int l = 0; l < ProductLanes; l++) lane[l] = 1;
    int k = start;
    for (; k + ProductLanes <= end; k += ProductLanes)
      for (int l = 0; l < ProductLanes; l++) lane[l] *= b[k + l];
    for (int l = 0; k < end; k++, l++) lane[l] *= b[k];
    bool inRange = true;
    for (int l = 0; l < ProductLanes; l++) inRange = inRange && lane[l] > 1e-300 && lane[l] < 1e300;
    if (inRange) {
      for (int l = 0; l < ProductLanes; l++) est->sum += std::log(lane[l]);
      est->logs += ProductLanes;
    } else {
      for (k = start; k < end; k++) est->sum += std::log(b[k]);
      est->logs += end - start;
    }
    est->terms += end - start;
  }
}

void finishColumns(const prob_t *norms, int stride, int k0, int k1, columnProducts_t *c, estimate_t *est) {
  if (c->numRows == 0) return;
  for (int k = k0; k < k1; k++) {
    prob_t p = c->lane[k - k0];
    if (p > 1e-300 && p < 1e300) {
      est->sum += std::log(p);
      est->logs += 1;
    } else {
      // Out of range (a normaliser of 0 or NaN, or many tiny ones): one
      // logarithm per normaliser of the run.
      for (int r = c->firstRow; r < c->firstRow + c->numRows; r++)
        est->sum += std::log(norms[(size_t)r * stride + k]);
      est->logs += c->numRows;
    }
  }
  est->terms += (double)c->numRows * (k1 - k0);
  c->numRows = 0;
}

void estimateColumnRow(const prob_t *norms, int stride, int row, int k0, int k1, columnProducts_t *c,
                       estimate_t *est) {
  const prob_t *b = norms + (size_t)row * stride;
  if (c->numRows == 0) {
    c->firstRow = row;
    for (int k = k0; k < k1; k++) c->lane[k - k0] = b[k];
  } else {
    for (int k = k0; k < k1; k++) c->lane[k - k0] *= b[k];
  }
  if (++c->numRows == ColumnRun) finishColumns(norms, stride, k0, k1, c, est);
}

// Turns the estimates of the chunks into the step's estimate and bound. The
// exact sum of N terms differs from the true one by at most about N u A (A
// the sum of the magnitudes of the terms), the estimate by at most about
// (N + M) u A with M logarithms; the bound is BoundSafety times their sum.
stepLlhd_t summarise(const normsView_t &norms, const estimate_t *chunks, int numChunks) {
  stepLlhd_t s;
  s.norms = norms;
  prob_t sum = 0, terms = 0, logs = 0;
  for (int c = 0; c < numChunks; c++) {
    sum += chunks[c].sum;
    terms += chunks[c].terms;
    logs += chunks[c].logs;
  }
  prob_t magnitude = std::fabs(sum) + terms * 1e-15;
  s.approx = sum * Log10e;
  s.bound = BoundSafety * ((2 * terms + logs + 4) * Unit * magnitude + terms * Unit) * Log10e;
  s.usable = std::isfinite(sum) && std::isfinite(s.bound);
  return s;
}

prob_t exactOf(const map_t *map, stepLlhd_t *s) {
  if (!s->exactKnown) {
    s->exact = exactLlhd(map, s->norms);
    s->exactKnown = true;
  }
  return s->exact;
}

// The stop rule of the plain engine, "go on while the gain exceeds MinGain",
// decided on the estimates where they tell, else on the exact values.
bool goOn(const map_t *map, stepLlhd_t *cur, stepLlhd_t *prev) {
  if ((cur->usable || cur->exactKnown) && (prev->usable || prev->exactKnown)) {
    prob_t a = cur->exactKnown ? cur->exact : cur->approx;
    prob_t b = prev->exactKnown ? prev->exact : prev->approx;
    prob_t slack = (cur->exactKnown ? 0 : cur->bound) + (prev->exactKnown ? 0 : prev->bound) + 1e-300;
    prob_t gain = a - b;
    if (gain - MinGain > slack) return true;
    if (MinGain - gain > slack) return false;
  }
  return exactOf(map, cur) - exactOf(map, prev) > MinGain;
}

}  // namespace fastLlhd
}  // namespace qorv
