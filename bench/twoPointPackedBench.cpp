// Every pair of markers of a backcross, an F2 intercross and an outbred
// family of 200 individuals, 1,000 and 10,000 markers, on one thread: the
// packed estimator (packing included, as a request would pay it) against the
// fast estimator the request uses today; and the numbers of pairs.tsv lines
// formatted by snprintf against std::to_chars. Then the whole paths on 1, 8
// and every core: the two-point request (what compute2PtsNative runs) into a
// sink that reads every row, and qorv twopoint's streamed pairs.tsv written
// to a temporary file. Last the whole qorv twopoint command on one thread, as
// the command line runs it: the backcross of 2000 markers read from a data
// file, its pairs estimated and pairs.tsv written. The data are simulated
// inside the program from a fixed seed; --load runs everything next to as
// many busy processes as cores.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "benchData.h"
#include "commands.h"
#include "pairs.h"
#include "requests/twoPointRequest.h"
#include "twopoint/twoPointFast.h"
#include "twopoint/twoPointPacked.h"
#include "util/fastText.h"

namespace {

using namespace qorv;
using namespace qorv::bench;

enum { Backcross = 0, F2 = 1, Family = 2 };
const int NumInds = 200;

// The backcross as simulatePed would draw it: the maternal meiosis only,
// neighbours Theta apart, with its error and missing rates.
void simulateBackcross(pedigree_t *ped, int numMarks, int numInds, uint32_t seed, int numGroups) {
  std::mt19937 rng(seed);
  ped->numMarks = numMarks;
  ped->numInds = numInds;
  ped->obsBlock.reset(new obs_t[(size_t)numMarks * numInds]);
  ped->markers.resize(numMarks);
  for (int i = 0; i < numMarks; i++) {
    ped->markers[i].name = "m" + std::to_string(i + 1);
    ped->markers[i].obs = ped->obsBlock.get() + (size_t)i * numInds;
  }
  int perGroup = (numMarks + numGroups - 1) / numGroups;
  for (int k = 0; k < numInds; k++) {
    int m = (int)(rng() & 1);
    for (int i = 0; i < numMarks; i++) {
      if (i > 0 && i % perGroup == 0)
        m = (int)(rng() & 1);
      else if (i > 0 && uniform(rng) < Theta)
        m ^= 1;
      obs_t o = m ? Obs1010 : Obs0101;
      if (uniform(rng) < ErrorRate) o = rng() & 1 ? Obs1010 : Obs0101;
      if (uniform(rng) < MissingRate) o = Obs1111;
      ped->markers[i].obs[k] = o;
    }
  }
}

void simulate(pedigree_t *ped, int population, int numMarks) {
  const int groups = 20;
  if (population == Backcross)
    simulateBackcross(ped, numMarks, NumInds, 20240612u, groups);
  else
    simulatePed(ped, population == F2 ? Intercross : Outbred, numMarks, NumInds, 20240612u, groups, true);
}

void reportPairs(benchmark::State &state, int numMarks, double checksum) {
  double pairs = (double)numMarks * (numMarks - 1) / 2;
  state.counters["pairs/s"] = benchmark::Counter(pairs * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["checksum"] = checksum;
}

// A temporary file's path in $TMPDIR or /tmp, unique to the process.
std::string tempPath(const std::string &stem) {
  const char *tmp = getenv("TMPDIR");
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/" + stem + "-" + std::to_string(getpid());
}

// Arguments: population (0 backcross, 1 intercross, 2 outbred), markers.
void BM_pairsFast(benchmark::State &state) {
  int population = (int)state.range(0), numMarks = (int)state.range(1);
  pedigree_t ped;
  simulate(&ped, population, numMarks);
  std::vector<prob_t> thetas(numMarks), lods(numMarks);
  double checksum = 0;
  for (auto _ : state) {
    checksum = 0;
    for (int i = 1; i < numMarks; i++) {
      for (int j = 0; j < i; j++)
        thetas[j] = compute2PtPhasedFast(&ped.markers[i], &ped.markers[j], NumInds, &lods[j]);
      checksum += lods[i - 1] + thetas[0];
    }
    benchmark::DoNotOptimize(checksum);
  }
  reportPairs(state, numMarks, checksum);
}

// Arguments: population, markers, kernel (0 portable, 1 AVX2).
void BM_pairsPacked(benchmark::State &state) {
  int population = (int)state.range(0), numMarks = (int)state.range(1);
  packedKernel_t kernel = state.range(2) ? PackedAvx2 : PackedPortable;
  if (kernel == PackedAvx2 && !packedAvx2Available()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  pedigree_t ped;
  simulate(&ped, population, numMarks);
  std::vector<prob_t> thetas(numMarks), lods(numMarks);
  double checksum = 0, hitRate = 0;
  for (auto _ : state) {
    checksum = 0;
    packedSet_t set;
    buildPackedSet(&set, &ped, numMarks);
    set.kernel = kernel;
    estimateCache_t cache;
    initEstimateCache(&cache);
    for (int i = 1; i < numMarks; i++) {
      packedRow2Pt(set, i, &cache, thetas.data(), lods.data());
      checksum += lods[i - 1] + thetas[0];
    }
    hitRate = (double)cache.hits / (double)(cache.hits + cache.misses);
    benchmark::DoNotOptimize(checksum);
  }
  reportPairs(state, numMarks, checksum);
  state.counters["cacheHits"] = hitRate;
}

void populationsAndSizes(benchmark::internal::Benchmark *b, bool kernels) {
  for (int marks : {1000, 2000, 10000})
    for (int population : {Backcross, F2, Family}) {
      if (marks == 2000 && population != Backcross) continue;  // the backcross of the command's benchmark
      if (!kernels) {
        b->Args({population, marks});
        continue;
      }
      for (int kernel : {0, 1}) b->Args({population, marks, kernel});
    }
}

BENCHMARK(BM_pairsFast)
    ->ArgNames({"pop", "marks"})
    ->Apply([](benchmark::internal::Benchmark *b) { populationsAndSizes(b, false); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_pairsPacked)
    ->ArgNames({"pop", "marks", "avx2"})
    ->Apply([](benchmark::internal::Benchmark *b) { populationsAndSizes(b, true); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The numbers of a pairs.tsv line (theta "%.4f", LOD "%.3f", cM "%.2f") for
// the pairs of a simulated outbred row set, by snprintf (argument 0) or by
// appendFixed (1): lines and bytes per second.
void BM_pairText(benchmark::State &state) {
  bool fast = state.range(0) != 0;
  const int numMarks = 300;
  pedigree_t ped;
  simulate(&ped, Family, numMarks);
  std::vector<prob_t> values;
  for (int i = 1; i < numMarks; i++)
    for (int j = 0; j < i; j++) {
      prob_t lod, theta = compute2PtPhasedFast(&ped.markers[i], &ped.markers[j], NumInds, &lod);
      values.insert(values.end(), {theta, lod, 100 * theta});
    }
  std::string out;
  size_t bytes = 0;
  for (auto _ : state) {
    out.clear();
    for (size_t k = 0; k < values.size(); k += 3) {
      if (fast) {
        appendFixed(out, values[k], 4);
        out += '\t';
        appendFixed(out, values[k + 1], 3);
        out += '\t';
        appendFixed(out, values[k + 2], 2);
        out += '\n';
      } else {
        char line[128];
        int n = snprintf(line, sizeof line, "%.4f\t%.3f\t%.2f\n", values[k], values[k + 1], values[k + 2]);
        out.append(line, n);
      }
    }
    bytes += out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["lines/s"] =
      benchmark::Counter((double)(values.size() / 3) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["bytes/s"] = benchmark::Counter((double)bytes, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_pairText)->ArgName("toChars")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Arguments: population, markers, threads. Rows go to a sink that reads
// every LOD and distance, as the native does when it copies them into Java.
void BM_twoPointRequest(benchmark::State &state) {
  int population = (int)state.range(0), numMarks = (int)state.range(1), threads = (int)state.range(2);
  pedigree_t ped;
  simulate(&ped, population, numMarks);
  double checksum = 0;
  twoPointSink_t sink;
  sink.row = [&](int i, const prob_t *lods, const prob_t *dists) {
    for (int j = 0; j < i; j++) checksum += lods[j] + dists[j];
    return true;
  };
  resetPeakHeap();
  for (auto _ : state) {
    checksum = 0;
    computeTwoPoints(&ped, 0, numMarks, sink, threads);
    benchmark::DoNotOptimize(checksum);
  }
  reportPeakHeap(state);
  reportPairs(state, numMarks, checksum);
}

// Arguments: population, markers, threads. qorv twopoint's pairs.tsv (no
// heatmap, no order: streamed) written to a file in $TMPDIR or /tmp.
void BM_twopointFile(benchmark::State &state) {
  int population = (int)state.range(0), numMarks = (int)state.range(1), threads = (int)state.range(2);
  pedigree_t ped;
  simulate(&ped, population, numMarks);
  std::string path = tempPath("qorv-bench-pairs") + ".tsv";
  double bytes = 0;
  resetPeakHeap();
  for (auto _ : state) {
    if (!cli::writePairsStreamed(&ped, path, false, threads)) state.SkipWithError("pairs.tsv not written");
    FILE *fp = fopen(path.c_str(), "rb");
    if (fp) {
      fseek(fp, 0, SEEK_END);
      bytes = (double)ftell(fp);
      fclose(fp);
    }
  }
  remove(path.c_str());
  reportPeakHeap(state);
  reportPairs(state, numMarks, bytes);
  state.counters["bytes/s"] = benchmark::Counter(bytes * state.iterations(), benchmark::Counter::kIsRate);
}

void populationsSizesThreads(benchmark::internal::Benchmark *b) {
  b->Args({Backcross, 2000, 1});  // the one-thread backcross of BM_twopointCommand, without the reading
  for (int marks : {1000, 10000})
    for (int population : {Backcross, F2, Family})
      for (int64_t t : threadCounts()) b->Args({population, marks, t});
}

// The simulated backcross as a data file: A and H for the two observed
// codes, - for a missing one.
bool writeBackcrossFile(const pedigree_t &ped, const std::string &path) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) return false;
  fprintf(fp, "data type f2 backcross\n%d %d\n", ped.numInds, ped.numMarks);
  for (int i = 0; i < ped.numMarks; i++) {
    std::string line = "*" + ped.markers[i].name;
    for (int k = 0; k < ped.numInds; k++) {
      obs_t o = ped.markers[i].obs[k];
      line += o == Obs0101 ? " A" : o == Obs1010 ? " H" : " -";
    }
    fprintf(fp, "%s\n", line.c_str());
  }
  return fclose(fp) == 0;
}

// Arguments: markers, threads. qorv twopoint DATA -o pairs.tsv -q on a
// backcross data file: reading, packing, estimating, formatting, writing.
void BM_twopointCommand(benchmark::State &state) {
  int numMarks = (int)state.range(0), threads = (int)state.range(1);
  pedigree_t ped;
  simulate(&ped, Backcross, numMarks);
  cli::twopointOptions_t options;
  options.data = tempPath("qorv-bench-backcross") + ".txt";
  options.output = tempPath("qorv-bench-command-pairs") + ".tsv";
  options.quiet = true;
  options.threads = threads;
  if (!writeBackcrossFile(ped, options.data)) {
    state.SkipWithError("data file not written");
    return;
  }
  for (auto _ : state)
    if (cli::runTwopoint(options) != 0) state.SkipWithError("qorv twopoint failed");
  remove(options.data.c_str());
  remove(options.output.c_str());
  reportPairs(state, numMarks, 0);
}
BENCHMARK(BM_twopointCommand)
    ->ArgNames({"marks", "threads"})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_twoPointRequest)
    ->ArgNames({"pop", "marks", "threads"})
    ->Apply(populationsSizesThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_twopointFile)
    ->ArgNames({"pop", "marks", "threads"})
    ->Apply(populationsSizesThreads)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

QORV_BENCH_MAIN()
