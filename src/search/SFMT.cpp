#include "search/SFMT.h"

#include <cassert>

namespace qorv {

namespace {

// The published SFMT-19937 parameters.
const int Pos1 = 122;  // in 128-bit words
const int Sl1 = 18;    // 32-bit shift left of each word
const int Sl2 = 1;     // 128-bit shift left, in bytes
const int Sr1 = 11;    // 32-bit shift right of each word
const int Sr2 = 1;     // 128-bit shift right, in bytes
const uint32_t Msk[4] = {0xdfffffefU, 0xddfecb7fU, 0xbffaffffU, 0xbffffff6U};
const uint32_t Parity[4] = {0x00000001U, 0x00000000U, 0x00000000U, 0x13c9e684U};
const int N128 = SfmtN32 / 4;

// A 128-bit word is four 32-bit words, the lowest first.
void lshift128(uint32_t out[4], const uint32_t in[4], int bytes) {
  uint64_t th = (static_cast<uint64_t>(in[3]) << 32) | in[2];
  uint64_t tl = (static_cast<uint64_t>(in[1]) << 32) | in[0];
  int bits = bytes * 8;
  uint64_t oh = (th << bits) | (tl >> (64 - bits));
  uint64_t ol = tl << bits;
  out[0] = static_cast<uint32_t>(ol);
  out[1] = static_cast<uint32_t>(ol >> 32);
  out[2] = static_cast<uint32_t>(oh);
  out[3] = static_cast<uint32_t>(oh >> 32);
}

void rshift128(uint32_t out[4], const uint32_t in[4], int bytes) {
  uint64_t th = (static_cast<uint64_t>(in[3]) << 32) | in[2];
  uint64_t tl = (static_cast<uint64_t>(in[1]) << 32) | in[0];
  int bits = bytes * 8;
  uint64_t oh = th >> bits;
  uint64_t ol = (tl >> bits) | (th << (64 - bits));
  out[0] = static_cast<uint32_t>(ol);
  out[1] = static_cast<uint32_t>(ol >> 32);
  out[2] = static_cast<uint32_t>(oh);
  out[3] = static_cast<uint32_t>(oh >> 32);
}

// r = a ^ (a << Sl2 bytes) ^ ((b >> Sr1) & Msk) ^ (c >> Sr2 bytes) ^ (d << Sl1).
// r may be a itself.
void doRecursion(uint32_t r[4], const uint32_t a[4], const uint32_t b[4], const uint32_t c[4],
                 const uint32_t d[4]) {
  uint32_t x[4], y[4];
  lshift128(x, a, Sl2);
  rshift128(y, c, Sr2);
  for (int k = 0; k < 4; k++) r[k] = a[k] ^ x[k] ^ ((b[k] >> Sr1) & Msk[k]) ^ y[k] ^ (d[k] << Sl1);
}

void genRandAll(uint32_t *state) {
  uint32_t *r1 = state + 4 * (N128 - 2);
  uint32_t *r2 = state + 4 * (N128 - 1);
  for (int i = 0; i < N128; i++) {
    uint32_t *w = state + 4 * i;
    int partner = i < N128 - Pos1 ? i + Pos1 : i + Pos1 - N128;
    doRecursion(w, w, state + 4 * partner, r1, r2);
    r1 = r2;
    r2 = w;
  }
}

// Makes sure the state lies on the full period: if the parity of the first
// 128 bits against the certification words is even, flip the lowest bit the
// certification words allow (bit 0 of word 0 for these parameters).
void periodCertification(uint32_t *state) {
  uint32_t inner = 0;
  for (int i = 0; i < 4; i++) inner ^= state[i] & Parity[i];
  for (int i = 16; i > 0; i >>= 1) inner ^= inner >> i;
  if (inner & 1) return;
  for (int i = 0; i < 4; i++) {
    uint32_t work = 1;
    for (int j = 0; j < 32; j++) {
      if (work & Parity[i]) {
        state[i] ^= work;
        return;
      }
      work <<= 1;
    }
  }
}

}  // namespace

void init_gen_rand(sfmt_t *sfmt, uint32_t seed) {
  uint32_t *s = sfmt->state;
  s[0] = seed;
  for (uint32_t i = 1; i < static_cast<uint32_t>(SfmtN32); i++) {
    s[i] = 1812433253U * (s[i - 1] ^ (s[i - 1] >> 30)) + i;
  }
  sfmt->idx = SfmtN32;
  periodCertification(s);
  sfmt->initialized = true;
}

uint32_t gen_rand32(sfmt_t *sfmt) {
  assert(sfmt->initialized && "gen_rand32 called before init_gen_rand");
  if (sfmt->idx >= SfmtN32) {
    genRandAll(sfmt->state);
    sfmt->idx = 0;
  }
  return sfmt->state[sfmt->idx++];
}

}  // namespace qorv
