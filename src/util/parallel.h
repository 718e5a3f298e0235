// Threads of the library: OpenMP (the compiler's own runtime) where the build
// has it, the calling thread alone where it does not. Every parallel loop of
// the library gives each item its own output and combines them afterwards in
// a fixed order, so results never depend on the number of threads.
#pragma once

#ifdef _OPENMP
#include <omp.h>
#endif

#include "util/threadCount.h"

// QORV_OMP(parallel for ...) expands to `#pragma omp parallel for ...` when
// OpenMP is enabled and to nothing otherwise (no unknown-pragma warnings).
#define QORV_STRINGIFY(...) #__VA_ARGS__
#ifdef _OPENMP
#define QORV_OMP(...) _Pragma(QORV_STRINGIFY(omp __VA_ARGS__))
#else
#define QORV_OMP(...)
#endif

namespace qorv {

// The number of threads a request runs on: numThreads itself when positive,
// when 0 or negative every processor the process may really use (its
// affinity mask and its cgroup CPU quota, not the machine's count). Always 1
// without OpenMP.
inline int resolveThreads(int numThreads) {
#ifdef _OPENMP
  if (numThreads <= 0) return availableCpus();
  return numThreads;
#else
  (void)numThreads;
  return 1;
#endif
}

// Index of the calling thread in its team (0 outside parallel regions) and the team size.
inline int threadIndex() {
#ifdef _OPENMP
  return omp_get_thread_num();
#else
  return 0;
#endif
}

inline int teamSize() {
#ifdef _OPENMP
  return omp_get_num_threads();
#else
  return 1;
#endif
}

}  // namespace qorv
