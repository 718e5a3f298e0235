// SFMT-19937, the SIMD-oriented Fast Mersenne Twister with Mersenne exponent
// 19937 in its published parameter set, written with plain 32-bit words so
// that every machine draws the same sequence. The generator is a value owned
// by whoever draws from it (one improvement run); there is no global state.
#pragma once

#include <cstdint>

namespace qorv {

// The state: 156 words of 128 bits as 624 words of 32 bits, word 4k the low
// word of 128-bit word k.
const int SfmtN32 = 624;

struct sfmt_t {
  uint32_t state[SfmtN32] = {};
  int idx = SfmtN32;         // next 32-bit word to hand out; SfmtN32 means regenerate first
  bool initialized = false;  // set by init_gen_rand
};

// Seeds the generator as published: the seed, the 1812433253 recurrence, then
// the period certification. Any earlier state is discarded.
void init_gen_rand(sfmt_t *sfmt, uint32_t seed);

// Next 32-bit word. Regenerates the whole state once every 624 draws. The
// generator must have been seeded; drawing from an unseeded one is a
// programming error (asserted).
uint32_t gen_rand32(sfmt_t *sfmt);

}  // namespace qorv
