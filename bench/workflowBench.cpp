// Four whole workflows (read as simulated, two-point matrix, phasing, then
// evaluating, building and improving maps) on four data sets, run one after
// another and on four threads at once, every request on the default thread
// count: the shape of several Java threads calling the natives together.
// The concurrent runs share the library's one pool, so together they should
// finish no later than one after another.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "benchData.h"
#include "requests/mapRequests.h"
#include "requests/phasingRequests.h"
#include "requests/twoPointRequest.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

const int NumWorkflows = 4;
const int WorkflowMarks = 60, WorkflowInds = 100, WorkflowGroups = 3;

// One workflow on its own data set; returns the improved map's likelihood
// (the same whichever way the workflows run).
prob_t runWorkflow(uint32_t seed) {
  pedigree_t ped;
  simulatePed(&ped, Outbred, WorkflowMarks, WorkflowInds, seed, WorkflowGroups, true);
  twoPointMatrix_t tp = computeTwoPointMatrix(&ped, 0);
  phasePedigree(&ped, 0);
  int perGroup = WorkflowMarks / WorkflowGroups;
  std::vector<std::string> group(tp.names.begin(), tp.names.begin() + perGroup);
  makeMapRequest(&ped, group, false, MapEvaluate, 0);
  std::vector<std::string> few(group.begin(), group.begin() + 10);
  mapResult_t built = makeMapRequest(&ped, few, false, MapBuild, 0);
  std::vector<std::string> improve(built.order.begin(), built.order.begin() + 8);
  mapResult_t improved = makeMapRequest(&ped, improve, false, MapImprove, 0);
  return improved.logLlhd;
}

void BM_workflows(benchmark::State &state) {
  bool together = state.range(0) != 0;
  prob_t sum = 0;
  for (auto _ : state) {
    std::vector<prob_t> llhds(NumWorkflows);
    if (together) {
      std::vector<std::thread> threads;
      for (int w = 0; w < NumWorkflows; w++)
        threads.emplace_back([&llhds, w] { llhds[w] = runWorkflow(100 + w); });
      for (std::thread &t : threads) t.join();
    } else {
      for (int w = 0; w < NumWorkflows; w++) llhds[w] = runWorkflow(100 + w);
    }
    sum = 0;
    for (prob_t l : llhds) sum += l;
  }
  state.counters["logLlhdSum"] = sum;
}
BENCHMARK(BM_workflows)->ArgName("together")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
