// The order of draws and decisions in the two searches when proposals and
// candidates do better than the best so far: the improvement replayed on a
// twin generator with better, equal and worse proposals mixed, and the pick
// of the insertion build when its best map did not land in the first slot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "search/build.h"
#include "search/improve.h"

namespace qorv {
namespace {

// n single-letter markers a, b, c, ... without observations.
pedigree_t letterPed(int n, int numInds = 0) {
  std::string letters;
  for (int i = 0; i < n; i++) letters += char('a' + i);
  return test::blankPedigree(test::letterNames(letters), numInds, Obs0101);
}

std::string orderString(const map_t &m) {
  std::string s;
  for (int i = 0; i < m.numMarks; i++) s += m.order[i]->name;
  return s;
}

// One proposal of `current` decoded on the twin generator in the documented
// draw order; failed moves are redrawn from the start.
std::string replayProposal(sfmt_t *twin, const std::string &current) {
  int n = static_cast<int>(current.size());
  while (true) {
    std::string order = current;
    if (gen_rand32(twin) * WordToFraction < 0.5) {
      int len = randIntDecay(twin, n - 3, 0.9) + 2;
      int ndx = randInt(twin, n - len + 1);
      std::reverse(order.begin() + ndx, order.begin() + ndx + len);
      return order;
    }
    int src = randInt(twin, n);
    int dist = randIntDecay(twin, n - 1, 0.9);
    int dst = (gen_rand32(twin) & 0x80000000u) ? src + dist : src - dist;
    if (dst < 0 || dst >= n) continue;
    char moved = order[src];
    order.erase(order.begin() + src);
    order.insert(order.begin() + dst, moved);
    return order;
  }
}

// The score of the k-th proposal: one better than the best so far at the
// calls in `better`, otherwise equal to it or (every third call) one below.
// The best so far is known without looking at the search, since a better
// proposal is always accepted and becomes the best.
struct schedule_t {
  std::set<int> better;
  prob_t best;
  prob_t next(int k) {
    if (better.count(k)) return best += 1;
    return k % 3 == 2 ? best - 1 : best;
  }
};

// Strictly better proposals are accepted without drawing a fraction, and each
// one postpones the next restart to 50 n proposals after it. Equal proposals
// (always accepted) let the current order drift from the best between
// restarts, so a restart at the wrong moment shows in the next proposal.
TEST(ImproveDrawOrder, BetterProposalsDrawNoFractionAndPostponeRestarts) {
  const int n = 5;
  const std::string start = "cadbe";
  struct Case {
    uint32_t seed;
    std::set<int> better;  // proposal numbers over both stages (200 n each)
  } cases[] = {{11, {3, 40, 130, 1007, 1300}}, {12, {0, 1, 2, 600, 1999}}};
  for (const Case &c : cases) {
    pedigree_t ped = letterPed(n);
    map_t map;
    allocMap(&map, &ped, n, 0);
    for (int i = 0; i < n; i++) map.order[i] = &ped.markers[start[i] - 'a'];
    map.logLlhd = -10;
    sfmt_t rng, twin;
    init_gen_rand(&rng, c.seed);
    init_gen_rand(&twin, c.seed);
    schedule_t scores{c.better, -10};
    std::vector<std::string> seen;
    std::vector<prob_t> given;
    improveMapWith(&map, &rng, [&](map_t *m) {
      prob_t s = scores.next(static_cast<int>(seen.size()));
      seen.push_back(orderString(*m));
      given.push_back(s);
      m->logLlhd = s;
    });
    ASSERT_EQ(seen.size(), 400u * n);

    std::string best = start, current;
    prob_t bestLlhd = -10;
    int k = 0, restarts = 0;
    for (double temp : {0.5, 0.05}) {
      current = best;
      int lastImprove = 0;
      for (int j = 0; j < 200 * n; j++, k++) {
        std::string proposal = replayProposal(&twin, current);
        ASSERT_EQ(seen[k], proposal) << "seed " << c.seed << " proposal " << k;
        prob_t diff = given[k] - bestLlhd;
        bool accept = diff > 0 || std::exp(diff / temp) > gen_rand32(&twin) * WordToFraction;
        if (accept) {
          current = proposal;
          if (given[k] > bestLlhd) {
            best = current;
            bestLlhd = given[k];
            lastImprove = j;
          }
        }
        if (j >= lastImprove + 50 * n) {
          current = best;
          lastImprove = j;
          restarts++;
        }
      }
    }
    EXPECT_EQ(rng.idx, twin.idx) << c.seed;
    EXPECT_EQ(gen_rand32(&rng), gen_rand32(&twin)) << c.seed;
    EXPECT_GT(restarts, 0) << c.seed;
    EXPECT_EQ(bestLlhd, -10 + static_cast<prob_t>(c.better.size()));
    EXPECT_EQ(orderString(map), best) << c.seed;
    EXPECT_EQ(map.logLlhd, bestLlhd);
    freeMap(&map);
  }
}

// The last insertion step keeps three maps; a unique best that arrives second
// or third fills slot 1 or 2 and is never replaced, while slot 0 keeps the
// first trial. The build must return the best, with the fit it was given.
TEST(InsertionBuildPick, ReturnsTheBestSlotNotTheFirst) {
  struct Case {
    int numMarks;
    int offset;  // position of the best candidate within the last step
  } cases[] = {{7, 1}, {8, 2}, {9, 1}};
  for (const Case &c : cases) {
    int n = c.numMarks;
    pedigree_t ped = letterPed(n, 4);
    std::vector<marker_t *> marks;
    for (marker_t &m : ped.markers) marks.push_back(&m);
    // Fits before the last step: 90 exhaustive, 5 * 7 for the seventh
    // marker, 3 * (i + 1) for each later marker i.
    int lastStart = 90;
    for (int i = 6; i < n - 1; i++) lastStart += (i == 6 ? 5 : 3) * (i + 1);
    int winner = lastStart + c.offset;
    std::vector<std::string> seen;
    map_t map;
    buildMapWith(&map, &ped, n, marks.data(), 1, [&](map_t *m) {
      int k = static_cast<int>(seen.size());
      seen.push_back(orderString(*m));
      for (int i = 0; i + 1 < m->numMarks; i++) m->recombsMoth[i] = m->recombsFath[i] = 0.2;
      for (int i = 0; i < m->numMarks; i++) m->errorsMoth[i] = m->errorsFath[i] = 0;
      m->recombsMoth[0] = 0.001 * (k % 100 + 1);  // tells the fits apart
      m->logLlhd = k == winner ? -1 : -2;
    });
    size_t total = static_cast<size_t>(lastStart) + (n == 7 ? 5 : 3) * n;
    ASSERT_EQ(seen.size(), total) << n;
    ASSERT_NE(seen[winner], seen[lastStart]) << n;
    EXPECT_EQ(orderString(map), seen[winner]) << n;
    EXPECT_EQ(map.numMarks, n);
    EXPECT_EQ(map.logLlhd, -1) << n;
    EXPECT_EQ(map.recombsMoth[0], 0.001 * (winner % 100 + 1)) << n;
    freeMap(&map);
  }
}

}  // namespace
}  // namespace qorv
