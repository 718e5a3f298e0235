// The class counts of pairs of packed markers, shared by the estimates of
// twoPointPacked.cpp (internal to the two-point engine).
#pragma once

#include "twopoint/twoPointPacked.h"

namespace qorv::packedCount {

// Pattern class of every pair of codes for each twists: bit (twists ^ j ^ k)
// for every state j of the first code and k of the second.
struct classTable_t {
  unsigned char cls[4][16][16];
  classTable_t() {
    for (int twists = 0; twists < 4; twists++)
      for (int g1 = 0; g1 < 16; g1++)
        for (int g2 = 0; g2 < 16; g2++) {
          int possRecomb = 0;
          for (int j = 0; j < 4; j++)
            for (int k = 0; k < 4; k++)
              if ((g1 >> j) & 1 && (g2 >> k) & 1) possRecomb |= 1 << (twists ^ j ^ k);
          cls[twists][g1][g2] = (unsigned char)possRecomb;
        }
  }
};

const classTable_t &classTable();

// The class counts of packed markers p and q under the class table cls of
// one twists, without the warnings, by the set's kernel.
void countPair(const packedSet_t &set, const packedMarker_t &p, const packedMarker_t &q,
               const unsigned char (*cls)[16], int counts[16]);

// countPair of marker p with markers j0..j0+num-1 into counts[0..num).
void countRow(const packedSet_t &set, const packedMarker_t &p, int j0, int num,
              const unsigned char (*cls)[16], int (*counts)[16]);

}  // namespace qorv::packedCount
