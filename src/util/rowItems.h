// One row of pairs on the threads: the loop that the two-point matrix and
// the relation graph and final linking of phasing share. The items of a row
// (the pairs of one marker with the markers of the row) are independent
// estimates, each written into its own output; the caller consumes them in
// item order once the row is done, so no result depends on which thread
// estimated which item, nor on how many threads there were.
#pragma once

#include <functional>

namespace qorv {

// Runs item(k) for every k in 0..numItems-1 and returns once all are done.
// The items are spread over numThreads threads when there are enough of
// them to pay for waking the threads, else run on the calling thread in
// ascending order. item may be called from any of those threads at once:
// it must write only the outputs of its own k.
void forEachRowItem(int numItems, int numThreads, const std::function<void(int k)> &item);

}  // namespace qorv
