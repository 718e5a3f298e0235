#include "util/rowItems.h"

#include "util/parallel.h"

namespace qorv {

namespace {

// Rows shorter than this are not worth waking the other threads for.
const int MinItemsForThreads = 32;
// Items a thread takes at a time: pairs cost about the same, but a few at a
// time even out the ones that do not.
const int ItemsPerGrab = 8;

}  // namespace

void forEachRowItem(int numItems, int numThreads, const std::function<void(int k)> &item) {
  bool spread = numThreads > 1 && numItems >= MinItemsForThreads;
  int threads = spread ? numThreads : 1;
  (void)threads;
  QORV_OMP(parallel for num_threads(threads) schedule(dynamic, ItemsPerGrab) if(spread))
  for (int k = 0; k < numItems; k++) item(k);
}

}  // namespace qorv
