// Whole workflows on different data sets, run on several threads at once,
// must give bit for bit what they give one after another; so must read-only
// map and two-point requests sharing one data set. The ThreadSanitizer run of
// this suite checks that nothing is shared behind the callers' backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/testUtil.h"
#include "data/input.h"
#include "data/output.h"
#include "data/ped.h"
#include "map/map.h"
#include "map/mapLlhd.h"
#include "requests/mapRequests.h"
#include "requests/phasingRequests.h"
#include "requests/twoPointRequest.h"
#include "search/improve.h"

namespace qorv {
namespace {

using test::TempFile;

enum simKind_t { SimBackcross, SimIntercross, SimOutbred };

// A data file of markers simulated along one chromosome: each parent's
// transmitted homologue switches between neighbouring markers with chance
// `theta`; 5% of the observations are missing. Outbred markers cycle through
// five segregation types, each parent's alleles written in a random phase, so
// that phasing has something to do. std::mt19937 is used for its raw words,
// which the standard fixes on every platform.
std::string simulatedText(simKind_t kind, int numMarks, int numInds, double theta, uint32_t seed) {
  std::mt19937 rng(seed);
  auto chance = [&](double p) { return rng() < p * 4294967296.0; };
  std::vector<int> states(static_cast<size_t>(numMarks) * numInds);
  for (int j = 0; j < numInds; j++) {
    int m = chance(0.5), p = chance(0.5);
    for (int i = 0; i < numMarks; i++) {
      if (i > 0 && chance(theta)) m ^= 1;
      if (i > 0 && chance(theta)) p ^= 1;
      states[static_cast<size_t>(i) * numInds + j] = m + 2 * p;
    }
  }
  static const char *const types[] = {"abcd", "lmll", "nnnp", "hkhk", "efeg"};
  std::string text = kind == SimBackcross    ? "data type f2 backcross\n"
                     : kind == SimIntercross ? "data type f2 intercross\n"
                                             : "data type outbred\n";
  text += std::to_string(numInds) + " " + std::to_string(numMarks) + "\n";
  for (int i = 0; i < numMarks; i++) {
    const char *t = types[i % 5];
    std::string alleles = t;
    if (chance(0.5)) std::swap(alleles[0], alleles[1]);
    if (chance(0.5)) std::swap(alleles[2], alleles[3]);
    text += "m" + std::to_string(i);
    if (kind == SimOutbred) text += std::string(" <") + t[0] + t[1] + "x" + t[2] + t[3] + ">";
    for (int j = 0; j < numInds; j++) {
      int s = states[static_cast<size_t>(i) * numInds + j];
      text += " ";
      if (chance(0.05)) {
        text += kind == SimOutbred ? "--" : "-";
      } else if (kind == SimBackcross) {
        text += (s & 1) ? "H" : "A";
      } else if (kind == SimIntercross) {
        text += s == 0 ? "A" : s == 3 ? "B" : "H";
      } else {
        text += std::string(1, alleles[s & 1]) + alleles[2 + (s >> 1)];
      }
    }
    text += "\n";
  }
  return text;
}

// Doubles compared by their bits: "exactly the same result" means that.
std::vector<uint64_t> bits(const std::vector<prob_t> &v) {
  std::vector<uint64_t> out(v.size());
  if (!v.empty()) memcpy(out.data(), v.data(), v.size() * sizeof(prob_t));
  return out;
}

uint64_t bits(prob_t x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

struct mapSummary_t {
  std::vector<std::string> order;
  // per interval: distances (cM) of a request, fractions of a map; per marker: error rates
  std::vector<uint64_t> intervalsMoth, intervalsFath, errorsMoth, errorsFath;
  uint64_t logLlhd = 0;
  bool operator==(const mapSummary_t &o) const {
    return order == o.order && intervalsMoth == o.intervalsMoth && intervalsFath == o.intervalsFath &&
           errorsMoth == o.errorsMoth && errorsFath == o.errorsFath && logLlhd == o.logLlhd;
  }
};

mapSummary_t summary(const mapResult_t &res) {
  EXPECT_TRUE(res.ok && res.computed);
  return {
      res.order,        bits(res.distsMoth), bits(res.distsFath), bits(res.errorsMoth), bits(res.errorsFath),
      bits(res.logLlhd)};
}

mapSummary_t summary(const map_t &map) {
  mapSummary_t s;
  int n = map.numMarks;
  for (int i = 0; i < n; i++) s.order.push_back(map.order[i]->name);
  s.intervalsMoth = bits(std::vector<prob_t>(map.recombsMoth, map.recombsMoth + n - 1));
  s.intervalsFath = bits(std::vector<prob_t>(map.recombsFath, map.recombsFath + n - 1));
  s.errorsMoth = bits(std::vector<prob_t>(map.errorsMoth, map.errorsMoth + n));
  s.errorsFath = bits(std::vector<prob_t>(map.errorsFath, map.errorsFath + n));
  s.logLlhd = bits(map.logLlhd);
  return s;
}

struct workflowResult_t {
  bool read = false;
  std::vector<std::string> names;
  std::vector<std::vector<uint64_t>> lods, dists;
  std::vector<swap_t> codes;
  std::string phased, phaseFile, report;
  mapSummary_t evaluated, built, improvedShort, improvedSeeded;
  std::vector<std::string> orderRead;
  bool operator==(const workflowResult_t &o) const {
    return read == o.read && names == o.names && lods == o.lods && dists == o.dists && codes == o.codes &&
           phased == o.phased && phaseFile == o.phaseFile && report == o.report && evaluated == o.evaluated &&
           built == o.built && improvedShort == o.improvedShort && improvedSeeded == o.improvedSeeded &&
           orderRead == o.orderRead;
  }
};

std::string streamed(const pedigree_t &ped) {
  char *buf = nullptr;
  size_t size = 0;
  FILE *fp = open_memstream(&buf, &size);
  EXPECT_TRUE(writePedStream(&ped, fp));
  fclose(fp);
  std::string text(buf, size);
  free(buf);
  return text;
}

// The improvement of the first `n` markers of `order` with a generator seeded
// by `seed`, so that the run does not depend on the clock.
mapSummary_t improvedWithSeed(pedigree_t *ped, const std::vector<std::string> &order, size_t n, bool split,
                              uint32_t seed) {
  map_t map;
  std::vector<std::string> first(order.begin(), order.begin() + std::min(n, order.size()));
  EXPECT_TRUE(orderFromNames(ped, &map, first, split));
  computeMapLlhd(&map);
  sfmt_t rng;
  init_gen_rand(&rng, seed);
  improveMapWith(&map, &rng, computeMapLlhd);
  normalizeMap(&map);
  mapSummary_t s = summary(map);
  freeMap(&map);
  return s;
}

struct workflow_t {
  std::string text;
  bool split;
  uint32_t seed;
};

// Read, two-point matrix, phase, phase file, data file, evaluate, build and
// improve maps, map report, order file: everything a Java caller would do.
workflowResult_t runWorkflow(const workflow_t &w) {
  workflowResult_t r;
  pedigree_t ped;
  r.read = readFileBuffer(&ped, w.text.data(), w.text.size(), "simulated") == 1;
  if (!r.read) return r;
  twoPointMatrix_t tp = computeTwoPointMatrix(&ped);
  r.names = tp.names;
  for (const std::vector<prob_t> &row : tp.lods) r.lods.push_back(bits(row));
  for (const std::vector<prob_t> &row : tp.dists) r.dists.push_back(bits(row));
  r.codes = phasePedigree(&ped);
  r.phased = streamed(ped);
  TempFile phases, report, order;
  EXPECT_TRUE(writePhaseFile(&ped, r.codes, phases.path().c_str()));
  r.phaseFile = phases.read();
  r.evaluated = summary(makeMapRequest(&ped, r.names, w.split, MapEvaluate));
  r.built = summary(makeMapRequest(&ped, r.names, w.split, MapBuild));
  std::vector<std::string> three(r.built.order.begin(), r.built.order.begin() + 3);
  r.improvedShort = summary(makeMapRequest(&ped, three, w.split, MapImprove));
  r.improvedSeeded = improvedWithSeed(&ped, r.built.order, 4, w.split, w.seed);
  EXPECT_TRUE(writeMapRequest(&ped, r.built.order, w.split, report.path().c_str()));
  r.report = report.read();
  std::string orderText = "name\tposition\n";
  for (const std::string &name : r.built.order) orderText += name + "\t0\n";
  FILE *fp = fopen(order.path().c_str(), "w");
  fputs(orderText.c_str(), fp);
  fclose(fp);
  EXPECT_TRUE(readOrderRequest(&ped, order.path().c_str(), &r.orderRead));
  freePed(&ped);
  return r;
}

// Runs every job on its own thread, all released at the same moment.
void runTogether(const std::vector<std::function<void()>> &jobs) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (const std::function<void()> &job : jobs) {
    threads.emplace_back([&, job] {
      ready++;
      while (!go.load()) std::this_thread::yield();
      job();
    });
  }
  while (ready.load() < static_cast<int>(jobs.size())) std::this_thread::yield();
  go = true;
  for (std::thread &t : threads) t.join();
}

std::vector<workflow_t> workflows() {
  return {
      {simulatedText(SimBackcross, 8, 30, 0.12, 11), false, 101},
      {simulatedText(SimIntercross, 8, 24, 0.15, 12), false, 102},
      {simulatedText(SimOutbred, 8, 30, 0.1, 13), true, 103},
      {simulatedText(SimOutbred, 7, 30, 0.15, 14), false, 104},
  };
}

TEST(Concurrency, WorkflowsOnDifferentDataSetsMatchTheirSequentialRuns) {
  std::vector<workflow_t> ws = workflows();
  std::vector<workflowResult_t> alone;
  for (const workflow_t &w : ws) alone.push_back(runWorkflow(w));
  for (size_t k = 0; k < ws.size(); k++) {
    ASSERT_TRUE(alone[k].read) << "workflow " << k;
    ASSERT_EQ(alone[k].built.order.size(), alone[k].names.size());
  }
  // The simulated phases are random, so phasing must have swapped some outbred markers.
  EXPECT_TRUE(std::any_of(alone[2].codes.begin(), alone[2].codes.end(),
                          [](swap_t c) { return (c & (SwapMoth | SwapFath)) != 0; }));

  std::vector<workflowResult_t> together(ws.size());
  std::vector<std::function<void()>> jobs;
  for (size_t k = 0; k < ws.size(); k++) jobs.push_back([&, k] { together[k] = runWorkflow(ws[k]); });
  runTogether(jobs);
  for (size_t k = 0; k < ws.size(); k++) EXPECT_TRUE(together[k] == alone[k]) << "workflow " << k;
}

TEST(Concurrency, ReadOnlyRequestsMayShareADataSet) {
  pedigree_t ped;
  std::string text = simulatedText(SimOutbred, 8, 30, 0.1, 21);
  ASSERT_EQ(1, readFileBuffer(&ped, text.data(), text.size(), "shared"));
  phasePedigree(&ped);  // phasing writes the data set, so it comes before the sharing
  std::vector<std::string> names;
  for (const marker_t &m : ped.markers) names.push_back(m.name);
  std::string before = streamed(ped);

  auto twoPoint = [&] {
    twoPointMatrix_t tp = computeTwoPointMatrix(&ped);
    std::vector<std::vector<uint64_t>> rows;
    for (const std::vector<prob_t> &row : tp.lods) rows.push_back(bits(row));
    return rows;
  };
  auto built = [&](bool split) { return summary(makeMapRequest(&ped, names, split, MapBuild)); };
  auto seeded = [&] { return improvedWithSeed(&ped, names, 4, true, 7); };
  std::vector<std::vector<uint64_t>> tpAlone = twoPoint();
  mapSummary_t splitAlone = built(true), sharedAlone = built(false), seededAlone = seeded();

  const int copies = 2;
  std::vector<std::vector<std::vector<uint64_t>>> tps(copies);
  std::vector<mapSummary_t> splits(copies), shareds(copies), seededs(copies);
  std::vector<std::function<void()>> jobs;
  for (int c = 0; c < copies; c++) {
    jobs.push_back([&, c] { tps[c] = twoPoint(); });
    jobs.push_back([&, c] { splits[c] = built(true); });
    jobs.push_back([&, c] { shareds[c] = built(false); });
    jobs.push_back([&, c] { seededs[c] = seeded(); });
  }
  runTogether(jobs);
  for (int c = 0; c < copies; c++) {
    EXPECT_TRUE(tps[c] == tpAlone) << "copy " << c;
    EXPECT_TRUE(splits[c] == splitAlone) << "copy " << c;
    EXPECT_TRUE(shareds[c] == sharedAlone) << "copy " << c;
    EXPECT_TRUE(seededs[c] == seededAlone) << "copy " << c;
  }
  EXPECT_EQ(before, streamed(ped));  // nobody wrote the shared data set
  freePed(&ped);
}

}  // namespace
}  // namespace qorv
