// The fast likelihood engine: the same EM fit as computeMapLlhd, bit for bit
// (same fractions, error rates and logLlhd), organised for speed.
//
// - Its tables live in a workspace that one request allocates once and reuses
//   for every fit and every EM step (the plain engine allocates five tables
//   per step).
// - Tables are laid out state-major per map position (four rows of one value
//   per individual), so the inner loops run over individuals and vectorise.
// - The backward pass is fused with the parameter updates, so only the
//   forward tables are kept for the whole map.
// - The stop rule is decided on an estimate of the log-likelihood with a
//   strict error bound; the exact sum, one logarithm per individual and
//   position, is taken for the step the fit returns and wherever the
//   estimate cannot tell.
// - One fit may split its individuals across threads. Every sum over
//   individuals is then taken afterwards from per-individual terms, in the
//   plain engine's order, so the result does not depend on the thread count.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "map/map.h"

namespace qorv {

// Allocator of cache-line aligned blocks, so that the individuals of
// different threads never share a cache line of a table.
template <typename T>
struct lineAllocator_t {
  typedef T value_type;
  static const std::size_t Line = 64;
  lineAllocator_t() = default;
  template <typename U>
  lineAllocator_t(const lineAllocator_t<U> &) {}
  T *allocate(std::size_t n) {
    return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(Line)));
  }
  void deallocate(T *p, std::size_t) { ::operator delete(p, std::align_val_t(Line)); }
  bool operator==(const lineAllocator_t &) const { return true; }
  bool operator!=(const lineAllocator_t &) const { return false; }
};
typedef std::vector<prob_t, lineAllocator_t<prob_t>> probTable_t;

// The transitions and emissions of one EM step, from the parameters at its
// start.
struct stepTables_t {
  std::vector<prob_t> trans;     // 4 change probabilities per interval
  std::vector<char> identity;    // per interval: both fractions below 1e-7 (exact transition, update to 0)
  std::vector<prob_t> errTrans;  // 4 error probabilities per position
  std::vector<prob_t> emit;      // per position: 16 observation codes x 4 states of emission
  std::vector<char> exactErr;    // per position: both error rates below 1e-7 (exact emission, update to 0)
};

// Working tables of the fast engine. They grow to the largest map and data set
// fitted with them and are reused; a workspace serves one fit at a time (one
// per thread when fits run in parallel). Per cell (map position x individual)
// they hold 10 doubles for a fit on one thread. A fit across threads keeps
// those too (for its steps on the caller alone, on a busy machine) and 8 per
// cell of a block of individuals in a slot of its own, with a spare slot per
// thread for blocks computed again, and all of that twice: a step uses the
// slots and step tables of the step before unless a copy of that step's
// work is still running on a thread that lost its core, and then the other
// set. The normalisers, which the stop rule may read a step later, are kept
// apart, two steps' worth per set.
struct mapLlhdWork_t {
  int stride = 0;          // row length: numInds rounded up to a multiple of 8
  int numMarks = 0;        // positions the tables were last laid out for
  probTable_t fwd;         // forward probs: position i, state s at (4 i + s) * stride
  probTable_t fwdPre;      // forward predictions, same layout
  probTable_t norms[2];    // forward normalisers of this and the last EM step, row i at i * stride
  probTable_t rows;        // rows of the backward pass and share rows of a few pairs
  stepTables_t tables[3];  // a fit on one thread uses the first only; across threads, one per
                           // set and one for the steps on the caller alone
  probTable_t blocks[2];   // fits across threads, two sets: the tables of one block of individuals per slot
  size_t blockSlot = 0;    // doubles per slot of blocks
  probTable_t slotNorms[2][2];  // per set, the normalisers of two steps per slot
  probTable_t sums[3];          // fits across threads: 4 sums over individuals per position, per
                                // set and for those the caller takes again
};

// Fits the map exactly as computeMapLlhd does (same contract: ped, numMarks and
// order set, arrays allocated; every fraction and error rate overwritten;
// logLlhd of the parameters before the last update; 0 markers: unchanged).
//   work: the caller's workspace, grown as needed; may be reused for any map.
//   numThreads: threads across which the individuals are split (1 = the
//   calling thread only, 0 or less = every usable processor), in blocks of
//   32 individuals fixed by their number. The result is the same for every
//   value. A split costs a meeting of the threads per EM step: it pays off
//   for maps of many individuals and markers only (see fitThreadsFor). A
//   block held up on a thread that lost its core is computed again on the
//   calling thread, and a fit whose pool threads rarely get a core goes on
//   on the calling thread alone for a while, so a busy machine slows the
//   fit down little.
void computeMapLlhdFast(map_t *map, mapLlhdWork_t *work, int numThreads = 1);

// The same with a workspace of its own, released on return.
void computeMapLlhdFast(map_t *map);

// The threads worth splitting the individuals of one fit across, of at most
// numThreads (0 or less: every core): each should get at least one block of
// individuals and 3000 cells (positions x individuals), the map at least
// 30000 cells, and the split's workspace (about 30 doubles a cell) must stay
// within 512 MiB; 1 otherwise.
int fitThreadsFor(int numThreads, int numMarks, int numInds);

// Grows the workspace at once to what fits of up to numMarks markers and
// numInds individuals on numThreads threads need, so that those fits
// allocate nothing (as the threads of a parallel search require).
void reserveMapLlhdWork(mapLlhdWork_t *work, int numMarks, int numInds, int numThreads = 1);

}  // namespace qorv
