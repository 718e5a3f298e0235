/*
 * Fits a map by EM, using a forward and a backward pass over four inheritance states per
 * individual. Each step turns the error rates into emissions, chains them along the map in both
 * directions through the interval fractions, and re-estimates each parameter pair from the state
 * probabilities on its two sides. The tables are complete before the first parameter is rewritten,
 * so the updates of a step all rest on the same starting values. The fit repeats such steps until
 * the likelihood hardly rises.
 */
#include "map/mapLlhd.h"

#include <cmath>
#include <vector>

#include "map/mapLlhdCommon.h"

namespace qorv {

using namespace mapLlhdCommon;

namespace {

// Prediction for the next position from the conditional probabilities of
// the previous one, through the transition of an interval.
void predict(const genProbs_t &prev, const prob_t q[4], bool identity, genProbs_t *pre) {
  for (int s = 0; s < 4; s++) {
    if (identity) {
      pre->p[s] = prev.p[s];
      continue;
    }
    prob_t sum = 0;
    // The pattern of change between states t and s is s ^ t: from state 1 to state 3 it is 2, a
    // paternal change alone, weighted with q[2].
    for (int t = 0; t < 4; t++) sum += q[s ^ t] * prev.p[t];
    pre->p[s] = sum;
  }
}

// Weighs the prediction with the emission and normalises; returns the normaliser.
prob_t takeInObservation(const genProbs_t &pre, const genProbs_t &emission, genProbs_t *probs) {
  prob_t a[4];
  for (int s = 0; s < 4; s++) a[s] = pre.p[s] * emission.p[s];
  // The normaliser is the probability of this observation given the earlier ones in the pass. It
  // must be above 0, so at least one state has to be allowed by both prediction and observation.
  prob_t b = a[0] + a[1] + a[2] + a[3];
  for (int s = 0; s < 4; s++) probs->p[s] = a[s] / b;
  return b;
}

// Updates the error rates of the interior position j from the predictions of
// both neighbours and the observation indicator.
void updateErrors(map_t *map, int j, const genProbs_t *fwdPre, const genProbs_t *bwdPre, genProbs_t *joint,
                  genProbs_t *indicator) {
  int numInds = map->ped->numInds;
  const obs_t *row = map->order[j]->obs;
  for (int k = 0; k < numInds; k++) {
    size_t at = (size_t)j * numInds + k;
    for (int l = 0; l < 4; l++) {
      // Neither prediction includes the observation at j itself, so the product is, up to a
      // factor, the probability of the state given the other positions. computeDist then treats
      // the true and the observed state like the two sides of an interval whose fractions are the
      // error rates.
      joint[k].p[l] = bwdPre[at].p[l] * fwdPre[at].p[l];
      indicator[k].p[l] = (row[k] >> l) & 1 ? 1.0 : 0.0;
    }
  }
  computeDist(joint, indicator, numInds, &map->errorsMoth[j], &map->errorsFath[j]);
}

}  // namespace

// The start has to be above the negligible limit: computeDist keeps a pair at 0 once it is there,
// so such a parameter could not be fitted.
void setStartValues(map_t *map) {
  int n = map->numMarks;
  for (int i = 0; i < n - 1; i++) {
    map->recombsMoth[i] = StartValue;
    map->recombsFath[i] = StartValue;
  }
  for (int i = 0; i < n - 1; i++) {
    map->errorsMoth[i] = StartValue;
    map->errorsFath[i] = StartValue;
  }
  // The end markers' error rates are never estimated: an error there is
  // indistinguishable from a recombination in the end interval.
  map->errorsMoth[0] = 0;
  map->errorsFath[0] = 0;
  map->errorsMoth[n - 1] = 0;
  map->errorsFath[n - 1] = 0;
}

// The parents change independently, so the four products sum to 1; with 0.1 for both they are
// 0.81, 0.09, 0.09 and 0.01.
void computeProbsRecomb(prob_t probs[4], prob_t recombMoth, prob_t recombFath) {
  probs[0] = (1 - recombMoth) * (1 - recombFath);
  probs[1] = recombMoth * (1 - recombFath);
  probs[2] = recombFath * (1 - recombMoth);
  probs[3] = recombMoth * recombFath;
}

void computeMarkerProbs(const map_t *map, genProbs_t *markerProbs) {
  int numInds = map->ped->numInds;
  for (int i = 0; i < map->numMarks; i++) {
    prob_t q[4];
    computeProbsRecomb(q, map->errorsMoth[i], map->errorsFath[i]);
    bool exact = bothNegligible(map->errorsMoth[i], map->errorsFath[i]);
    const obs_t *row = map->order[i]->obs;
    for (int k = 0; k < numInds; k++) {
      obs_t o = row[k];
      genProbs_t *e = &markerProbs[(size_t)i * numInds + k];
      // With both error rates 0.1 and code 3 (states 0 and 1 possible), state 0 gets 0.81 + 0.09 =
      // 0.9 and state 2 gets 0.09 + 0.01 = 0.1.
      for (int l = 0; l < 4; l++) e->p[l] = emission(o, l, q, exact);
    }
  }
}

void computeCondProbs(const map_t *map, genProbs_t *probs, genProbs_t *probsPreMarker,
                      const genProbs_t *markerProbs, int dir, prob_t *logLlhd) {
  int numInds = map->ped->numInds;
  int n = map->numMarks;
  int start = dir > 0 ? 0 : n - 1;
  // Uniform prior at the start, left unnormalised so that the normaliser of
  // the next position is the probability of the first two observations.
  for (int k = 0; k < numInds; k++) {
    size_t at = (size_t)start * numInds + k;
    for (int s = 0; s < 4; s++) {
      probsPreMarker[at].p[s] = 1.0;
      // If the first two observations allow state 0 alone, without errors and with fractions of
      // 0.1 between them, the next normaliser is 0.25 * 0.81 = 0.2025, their joint probability.
      probs[at].p[s] = 0.25 * markerProbs[at].p[s];
    }
  }
  prob_t sum = 0;
  for (int i = start + dir; i >= 0 && i < n; i += dir) {
    // Interval i lies between positions i and i + 1, so a forward pass reaches i through interval
    // i - 1 and a backward pass through interval i.
    int interval = dir > 0 ? i - 1 : i;
    prob_t rM = map->recombsMoth[interval], rF = map->recombsFath[interval];
    prob_t q[4];
    computeProbsRecomb(q, rM, rF);
    bool identity = bothNegligible(rM, rF);
    for (int k = 0; k < numInds; k++) {
      size_t at = (size_t)i * numInds + k;
      size_t prev = (size_t)(i - dir) * numInds + k;
      predict(probs[prev], q, identity, &probsPreMarker[at]);
      prob_t b = takeInObservation(probsPreMarker[at], markerProbs[at], &probs[at]);
      // Adding logarithms avoids the underflow that a product over many positions and individuals
      // would run into. With a single marker the loop does not run and the result is 0.
      if (logLlhd) sum += std::log(b);
    }
  }
  if (logLlhd) *logLlhd = sum * Log10e;
}

void computeDist(const genProbs_t *probs1, const genProbs_t *probs2, int numInds, prob_t *distMoth,
                 prob_t *distFath) {
  if (bothNegligible(*distMoth, *distFath)) {
    *distMoth = 0;
    *distFath = 0;
    return;
  }
  // Without individuals there is nothing to learn from: keep the values
  // rather than divide 0 by 0.
  if (numInds <= 0) return;
  prob_t q[4];
  // Taken from the old values, before storeUpdate overwrites them.
  computeProbsRecomb(q, *distMoth, *distFath);
  prob_t sumMoth = 0, sumFath = 0;
  for (int k = 0; k < numInds; k++) {
    prob_t b = 0, moth = 0, fath = 0;
    for (int j = 0; j < 4; j++) {
      for (int l = 0; l < 4; l++) {
        prob_t w = probs1[k].p[j] * q[j ^ l] * probs2[k].p[l];
        b += w;
        if ((j ^ l) & 1) moth += w;
        if ((j ^ l) & 2) fath += w;
      }
    }
    // Dividing by b gives this individual's expected share of change and cancels the scale of its
    // inputs, such as the unnormalised start position. One individual certain to have changed
    // maternally among ten that did not adds 1, for a new maternal value of 1 / 11.
    sumMoth += moth / b;
    sumFath += fath / b;
  }
  storeUpdate(distMoth, distFath, sumMoth, sumFath, numInds);
}

void emStep(map_t *map) {
  int n = map->numMarks;
  int numInds = map->ped->numInds;
  size_t cells = (size_t)n * (numInds > 0 ? numInds : 0);
  std::vector<genProbs_t> markerProbs(cells), fwdProbs(cells), fwdPre(cells), bwdProbs(cells), bwdPre(cells);
  computeMarkerProbs(map, markerProbs.data());
  computeCondProbs(map, fwdProbs.data(), fwdPre.data(), markerProbs.data(), +1, &map->logLlhd);
  computeCondProbs(map, bwdProbs.data(), bwdPre.data(), markerProbs.data(), -1, nullptr);
  for (int i = 0; i < n - 1; i++) {
    // Interval i is enclosed by what the backward pass knows at i + 1 and the forward pass at i;
    // together they use each observation once.
    computeDist(bwdProbs.data() + (size_t)(i + 1) * numInds, fwdProbs.data() + (size_t)i * numInds, numInds,
                &map->recombsMoth[i], &map->recombsFath[i]);
  }
  std::vector<genProbs_t> joint(numInds > 0 ? numInds : 0), indicator(joint.size());
  // The end positions are left out, which keeps their error rates at the 0 set by setStartValues.
  for (int j = 1; j < n - 1; j++)
    updateErrors(map, j, fwdPre.data(), bwdPre.data(), joint.data(), indicator.data());
}

void computeMapLlhd(map_t *map) {
  if (map->numMarks <= 0) return;
  setStartValues(map);
  // This step only supplies the likelihood of the starting values, against which the first gain in
  // the loop is measured.
  emStep(map);
  prob_t before;
  do {
    before = map->logLlhd;
    emStep(map);
  } while (map->logLlhd - before > MinGain);
}

}  // namespace qorv
