// Threads of the library: the library's own pool (util/threadPool.h) runs
// every parallel loop. Every loop gives each item its own output and combines
// them afterwards in a fixed order, so results never depend on the number of
// threads.
#pragma once

#include "util/threadCount.h"

// QORV_OMP(simd) expands to `#pragma omp simd` where the build vectorises
// such loops (-fopenmp-simd: the pragmas only, no OpenMP runtime, no
// threads) and to nothing otherwise (no unknown-pragma warnings).
#define QORV_STRINGIFY(...) #__VA_ARGS__
#ifdef QORV_OPENMP_SIMD
#define QORV_OMP(...) _Pragma(QORV_STRINGIFY(omp __VA_ARGS__))
#else
#define QORV_OMP(...)
#endif

namespace qorv {

// The number of threads a request runs on: numThreads itself when positive,
// when 0 or negative every processor the process may really use (its
// affinity mask and its cgroup CPU quota, not the machine's count).
inline int resolveThreads(int numThreads) { return numThreads > 0 ? numThreads : availableCpus(); }

}  // namespace qorv
