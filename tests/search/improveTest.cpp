// Map improvement: the proposals and their draws, replayed on a twin
// generator in the documented order, and the search as a whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "map/mapLlhd.h"
#include "map/mapLlhdFast.h"
#include "search/improve.h"
#include "simulatedCross.h"

namespace qorv {
namespace {

// n markers named a, b, c, ... in a data set without observations.
struct letters_t {
  pedigree_t ped;
  explicit letters_t(int n) {
    std::string letters;
    for (int i = 0; i < n; i++) letters += char('a' + i);
    ped = test::blankPedigree(test::letterNames(letters), 0);
  }
  // A fitted-looking map in the given order of letters.
  void makeMap(map_t *map, const std::string &order, int split = 0) {
    int n = static_cast<int>(order.size());
    allocMap(map, &ped, n, split);
    for (int i = 0; i < n; i++) map->order[i] = &ped.markers[order[i] - 'a'];
    for (int i = 0; i + 1 < n; i++) map->recombsMoth[i] = map->recombsFath[i] = 0.01 * (i + 1);
    for (int i = 0; i < n; i++) map->errorsMoth[i] = map->errorsFath[i] = 0.001 * i;
    map->logLlhd = -10;
  }
};

std::string orderString(const map_t &m) {
  std::string s;
  for (int i = 0; i < m.numMarks; i++) s += m.order[i]->name;
  return s;
}

// One attempt decoded from the words in the order they are documented to be
// drawn: the choice, then the reversal's length and start, or the move's
// source, distance and direction.
struct attempt_t {
  bool ok = false, reversal = false;
  int len = 0, ndx = 0, src = 0, dist = 0, dst = 0;
};

attempt_t decodeAttempt(sfmt_t *twin, int n) {
  attempt_t a;
  if (gen_rand32(twin) * WordToFraction < 0.5) {
    a.reversal = a.ok = true;
    a.len = randIntDecay(twin, n - 3, 0.9) + 2;
    a.ndx = randInt(twin, n - a.len + 1);
    return a;
  }
  a.src = randInt(twin, n);
  a.dist = randIntDecay(twin, n - 1, 0.9);
  bool forwards = (gen_rand32(twin) & 0x80000000u) != 0;
  a.dst = forwards ? a.src + a.dist : a.src - a.dist;
  a.ok = a.dst >= 0 && a.dst < n;
  return a;
}

std::string applyAttempt(const attempt_t &a, std::string order) {
  if (a.reversal) {
    std::reverse(order.begin() + a.ndx, order.begin() + a.ndx + a.len);
    return order;
  }
  char moved = order[a.src];
  order.erase(order.begin() + a.src);
  order.insert(order.begin() + a.dst, moved);
  return order;
}

TEST(TryPermuteMarkers, MatchesTheDocumentedDraws) {
  for (int n : {4, 8}) {
    letters_t data(n);
    std::string start = std::string("hgfedcba").substr(8 - n);
    map_t old, proposal;
    data.makeMap(&old, start, 1);
    allocSimilarMap(&proposal, &old);
    sfmt_t rng, twin;
    init_gen_rand(&rng, 31);
    init_gen_rand(&twin, 31);
    int reversalsAt[8] = {0}, failures = 0, stillMoves = 0, moves = 0;
    for (int k = 0; k < 400; k++) {
      int ok = tryPermuteMarkers(&rng, &proposal, &old);
      attempt_t a = decodeAttempt(&twin, n);
      ASSERT_EQ(ok, a.ok ? 1 : 0) << n << " attempt " << k;
      ASSERT_EQ(rng.idx, twin.idx) << n << " attempt " << k;
      if (!ok) {
        failures++;
        continue;
      }
      EXPECT_EQ(orderString(proposal), applyAttempt(a, start));
      EXPECT_EQ(proposal.numMarks, n);
      if (a.reversal) {
        EXPECT_GE(a.len, 2);
        EXPECT_LE(a.len, n - 2);
        if (n == 4) {
          EXPECT_EQ(a.len, 2);  // always a pair of neighbours
        }
        reversalsAt[a.ndx]++;
        EXPECT_EQ(proposal.logLlhd, old.logLlhd);  // a reversal starts from a full copy
        EXPECT_EQ(proposal.recombsFath[0], old.recombsFath[0]);
      } else {
        moves++;
        if (a.dist == 0) {
          stillMoves++;
          EXPECT_EQ(orderString(proposal), start);
        }
      }
    }
    EXPECT_GT(failures, 0) << n;
    EXPECT_GT(stillMoves, 0) << n;
    EXPECT_GT(moves, stillMoves) << n;
    if (n == 4) {
      for (int ndx = 0; ndx < 3; ndx++) EXPECT_GT(reversalsAt[ndx], 0) << ndx;
    }
    freeMap(&old);
    freeMap(&proposal);
  }
}

TEST(PermuteMarkers, RedrawsFailedMovesFromTheStart) {
  const int n = 5;
  letters_t data(n);
  map_t old, proposal;
  data.makeMap(&old, "caebd");
  allocSimilarMap(&proposal, &old);
  sfmt_t rng, twin;
  init_gen_rand(&rng, 8);
  init_gen_rand(&twin, 8);
  int redrawn = 0;
  for (int k = 0; k < 200; k++) {
    permuteMarkers(&rng, &proposal, &old);
    attempt_t a = decodeAttempt(&twin, n);
    while (!a.ok) {
      redrawn++;
      a = decodeAttempt(&twin, n);
    }
    ASSERT_EQ(orderString(proposal), applyAttempt(a, "caebd")) << k;
    ASSERT_EQ(rng.idx, twin.idx) << k;
  }
  EXPECT_GT(redrawn, 0);
  freeMap(&old);
  freeMap(&proposal);
}

TEST(ImproveMap, ThreeMarkersOrFewerAreLeftAloneWithoutADraw) {
  for (const std::string &order : {std::string("a"), std::string("ba"), std::string("cab")}) {
    letters_t data(3);
    map_t map;
    data.makeMap(&map, order);
    sfmt_t rng;
    init_gen_rand(&rng, 3);
    int fits = 0;
    improveMapWith(&map, &rng, [&](map_t *) { fits++; });
    EXPECT_EQ(fits, 0);
    EXPECT_EQ(rng.idx, SfmtN32);  // still before the first draw
    improveMap(&map);
    EXPECT_EQ(orderString(map), order);
    EXPECT_EQ(map.logLlhd, -10);
    if (map.numMarks > 1) {
      EXPECT_EQ(map.recombsMoth[0], 0.01);
    }
    freeMap(&map);
  }
}

// Every proposal scores the same `proposed`, so the best map never improves
// and the search restarts from it after every 50 n proposals. Replayed on a
// twin generator: each proposal's draws, then the acceptance fraction, and
// acceptance when diff > 0 or exp(diff / T) > u, diff measured against the best.
TEST(ImproveMap, AcceptanceAgainstTheBestAndRestarts) {
  const int n = 5;
  const std::string start = "daceb";
  for (prob_t proposed : {-10.0, -11.0, -25.0}) {
    letters_t data(n);
    map_t map;
    data.makeMap(&map, start);
    sfmt_t rng, twin;
    init_gen_rand(&rng, 1234);
    init_gen_rand(&twin, 1234);
    std::vector<std::string> seen;
    improveMapWith(&map, &rng, [&](map_t *m) {
      seen.push_back(orderString(*m));
      m->logLlhd = proposed;
    });
    ASSERT_EQ(seen.size(), 400u * n);
    int accepted = 0, k = 0;
    for (double temp : {0.5, 0.05}) {
      std::string current = start;
      int lastImprove = 0;
      for (int j = 0; j < 200 * n; j++, k++) {
        attempt_t a = decodeAttempt(&twin, n);
        while (!a.ok) a = decodeAttempt(&twin, n);
        std::string expected = applyAttempt(a, current);
        ASSERT_EQ(seen[k], expected) << proposed << " proposal " << k;
        double u = gen_rand32(&twin) * WordToFraction;
        if (std::exp((proposed - -10.0) / temp) > u) {
          current = expected;
          accepted++;
        }
        if (j >= lastImprove + 50 * n) {
          current = start;
          lastImprove = j;
        }
      }
    }
    EXPECT_EQ(rng.idx, twin.idx) << proposed;
    EXPECT_EQ(gen_rand32(&rng), gen_rand32(&twin)) << proposed;
    if (proposed == -10) {
      EXPECT_EQ(accepted, 400 * n);  // an equal proposal is always accepted
    } else if (proposed == -25) {
      EXPECT_EQ(accepted, 0);
    } else {
      EXPECT_GT(accepted, 0);  // 1 below the best: about e^-2 of them at 0.5
    }
    EXPECT_EQ(orderString(map), start);  // never strictly better: the map stays
    EXPECT_EQ(map.logLlhd, -10);
    freeMap(&map);
  }
}

// Minus the total letter distance of neighbours: best for a..h either way.
void alphabetFit(map_t *m) {
  prob_t sum = 0;
  for (int i = 0; i + 1 < m->numMarks; i++) sum += std::abs(m->order[i + 1]->name[0] - m->order[i]->name[0]);
  m->logLlhd = -sum;
}

TEST(ImproveMap, SearchReachesTheBestOrderOfAScore) {
  letters_t data(8);
  map_t map;
  data.makeMap(&map, "fbhdagce");
  alphabetFit(&map);
  prob_t start = map.logLlhd;
  sfmt_t rng;
  init_gen_rand(&rng, 2);
  std::vector<prob_t> bests;
  improveMapWith(&map, &rng, [&](map_t *m) {
    alphabetFit(m);
    bests.push_back(m->logLlhd);
  });
  std::string found = orderString(map);
  EXPECT_TRUE(found == "abcdefgh" || found == "hgfedcba") << found;
  EXPECT_EQ(map.logLlhd, -7);
  EXPECT_GT(map.logLlhd, start);
  freeMap(&map);
}

TEST(ImproveMap, SeededRunIsReproducibleAndNeverWorse) {
  test::crossDesign_t design;
  design.numMarks = 6;
  design.numInds = 60;
  design.theta = 0.15;
  design.missing = 0.1;
  design.seed = 5;
  design.storeOrder = {3, 0, 5, 1, 4, 2};
  pedigree_t ped;
  test::simulateCross(&ped, design);
  map_t first, second;
  for (map_t *m : {&first, &second}) {
    allocMap(m, &ped, 6, 1);
    for (int i = 0; i < 6; i++) m->order[i] = &ped.markers[i];
    computeMapLlhd(m);
  }
  prob_t start = first.logLlhd;
  sfmt_t rngA, rngB;
  init_gen_rand(&rngA, 77);
  init_gen_rand(&rngB, 77);
  improveMapWith(&first, &rngA, computeMapLlhd);
  improveMapWith(&second, &rngB, computeMapLlhd);
  EXPECT_GE(first.logLlhd, start);
  EXPECT_EQ(first.logLlhd, second.logLlhd);
  for (int i = 0; i < 6; i++) EXPECT_EQ(first.order[i], second.order[i]) << i;
  for (int i = 0; i < 5; i++) EXPECT_EQ(first.recombsMoth[i], second.recombsMoth[i]) << i;
  freeMap(&first);
  freeMap(&second);
}

// The improvement of a poorly ordered map of `design`, serial
// (threads == 0) or in parallel on that many threads, with the fast engine
// (one workspace per worker); the improved map, the generator state and the
// number of fits made.
struct improved_t {
  std::vector<int> order;      // data set indices of the markers
  std::vector<prob_t> values;  // recombination fractions, then error rates, of both parents
  prob_t logLlhd = 0;
  sfmt_t rng;
  long fits = 0;
};

improved_t improveSimulated(const test::crossDesign_t &design, int split, uint32_t seed, int threads) {
  pedigree_t ped;
  test::simulateCross(&ped, design);
  int n = design.numMarks;
  map_t map;
  allocMap(&map, &ped, n, split);
  for (int i = 0; i < n; i++) map.order[i] = &ped.markers[(i * 3) % n];
  std::vector<mapLlhdWork_t> works(std::max(threads, 1));
  std::atomic<long> fits{0};
  threadFit_t fit = [&](map_t *m, int worker) {
    computeMapLlhdFast(m, &works[worker], 1);
    fits++;
  };
  fit(&map, 0);
  improved_t res;
  init_gen_rand(&res.rng, seed);
  if (threads == 0)
    improveMapWith(&map, &res.rng, [&](map_t *m) { fit(m, 0); });
  else
    improveMapParallel(&map, &res.rng, threads, fit);
  for (int i = 0; i < n; i++) res.order.push_back((int)(map.order[i] - ped.markers.data()));
  for (const prob_t *v : {map.recombsMoth, map.recombsFath})
    res.values.insert(res.values.end(), v, v + n - 1);
  for (const prob_t *v : {map.errorsMoth, map.errorsFath}) res.values.insert(res.values.end(), v, v + n);
  res.logLlhd = map.logLlhd;
  res.fits = fits;
  freeMap(&map);
  return res;
}

bool sameBits(prob_t a, prob_t b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(ImproveMap, ParallelRunIsTheSerialRunBitForBit) {
  // Proposals accepted now and then (a poor start order, the warm stage)
  // exercise the rewind of the generator and the dropped proposals behind.
  test::crossDesign_t design;
  design.numMarks = 5;
  design.numInds = 40;
  design.theta = 0.12;
  design.missing = 0.05;
  design.kind = test::Intercross;
  const struct {
    int split;
    uint32_t seed;
  } cases[] = {{0, 1}, {0, 2024}, {0, 99991}, {1, 7}};
  for (const auto &c : cases) {
    design.seed = c.seed + 17;
    improved_t serial = improveSimulated(design, c.split, c.seed, 0);
    for (int threads : {1, 2, 4, 8, 15}) {
      SCOPED_TRACE(::testing::Message()
                   << "split " << c.split << ", seed " << c.seed << ", " << threads << " threads");
      improved_t par = improveSimulated(design, c.split, c.seed, threads);
      EXPECT_EQ(serial.order, par.order);
      ASSERT_EQ(serial.values.size(), par.values.size());
      for (size_t v = 0; v < serial.values.size(); v++)
        EXPECT_TRUE(sameBits(serial.values[v], par.values[v])) << "value " << v;
      EXPECT_TRUE(sameBits(serial.logLlhd, par.logLlhd));
      EXPECT_EQ(serial.rng.idx, par.rng.idx);
      EXPECT_EQ(0, std::memcmp(serial.rng.state, par.rng.state, sizeof serial.rng.state));
      sfmt_t next = serial.rng;
      EXPECT_EQ(gen_rand32(&next), gen_rand32(&par.rng));
      // One thread fits nothing ahead of its turn; more fit ahead and drop
      // what lay behind an accepted proposal (as far as the pool lent them
      // threads: none on a busy machine), but never skip a fit.
      if (threads == 1)
        EXPECT_EQ(serial.fits, par.fits);
      else
        EXPECT_GE(par.fits, serial.fits);
    }
  }
}

// A score of the order alone with many local optima (a pseudo-random weight
// per pair of neighbours), so that at both temperatures proposals are often
// accepted, improvements stop and the stage restarts; each fit sleeps for a
// time that depends on the order, so that fits finish out of turn and
// proposals are judged accepted while earlier ones are still being fitted.
void ruggedFit(map_t *m) {
  uint32_t hash = 2166136261u, sum = 0;
  for (int i = 0; i + 1 < m->numMarks; i++) {
    uint32_t a = (uint32_t)m->order[i]->name[0], b = (uint32_t)m->order[i + 1]->name[0];
    uint32_t pair = (std::min(a, b) * 131u + std::max(a, b)) * 2654435761u;
    sum += (pair >> 16) % 300;
    m->recombsMoth[i] = 0.001 * ((pair >> 16) % 300);
    hash = (hash ^ a) * 16777619u;
  }
  for (int i = 0; i < m->numMarks; i++) m->errorsMoth[i] = 0;
  m->logLlhd = -0.001 * sum;
  std::this_thread::sleep_for(std::chrono::microseconds(hash % 100));
}

TEST(ImproveMap, ParallelRunFollowsTheSerialRunWhereManyAreAccepted) {
  // Five markers: the best order is met early, and restarts follow.
  for (const char *start : {"ecadb", "fbhdagce"}) {
    letters_t data((int)strlen(start));
    for (uint32_t seed : {3u, 41u, 2027u}) {
      map_t serial;
      data.makeMap(&serial, start);
      ruggedFit(&serial);
      sfmt_t serialRng;
      init_gen_rand(&serialRng, seed);
      improveMapWith(&serial, &serialRng, ruggedFit);
      for (int threads : {4, 8, 15}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", " << threads << " threads");
        map_t par;
        data.makeMap(&par, start);
        ruggedFit(&par);
        sfmt_t rng;
        init_gen_rand(&rng, seed);
        improveMapParallel(&par, &rng, threads, [](map_t *m, int) { ruggedFit(m); });
        EXPECT_EQ(orderString(serial), orderString(par));
        EXPECT_EQ(serial.logLlhd, par.logLlhd);
        for (int i = 0; i + 1 < serial.numMarks; i++)
          EXPECT_EQ(serial.recombsMoth[i], par.recombsMoth[i]) << i;
        EXPECT_EQ(serialRng.idx, rng.idx);
        EXPECT_EQ(0, std::memcmp(serialRng.state, rng.state, sizeof rng.state));
        freeMap(&par);
      }
      freeMap(&serial);
    }
  }
}

}  // namespace
}  // namespace qorv
