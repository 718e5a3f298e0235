#include "util/rowItems.h"

#include <algorithm>

#include "util/threadPool.h"

namespace qorv {

namespace {

// Rows shorter than this are not worth waking the other threads for.
const int MinItemsForThreads = 32;
// Items a thread takes at a time: pairs cost about the same, but a few at a
// time even out the ones that do not.
const int ItemsPerGrab = 8;

}  // namespace

void forEachRowItem(int numItems, int numThreads, const std::function<void(int k)> &item) {
  if (numThreads <= 1 || numItems < MinItemsForThreads) {
    for (int k = 0; k < numItems; k++) item(k);
    return;
  }
  int grabs = (numItems + ItemsPerGrab - 1) / ItemsPerGrab;
  parallelFor(grabs, numThreads, [&](int64_t g) {
    int end = std::min(numItems, (int)(g + 1) * ItemsPerGrab);
    for (int k = (int)g * ItemsPerGrab; k < end; k++) item(k);
  });
}

}  // namespace qorv
