// The one UTF-8 validator: which bytes form a well-formed character.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qorv {

// Decodes the well-formed UTF-8 sequence at s[i] (shortest form, no
// surrogate, at most U+10FFFF) into *codePoint and returns its length, 1 to
// 4 (1 for every byte below 0x80, NUL included); 0 when the bytes there are
// not one, leaving *codePoint unspecified. i must be below s.size().
inline int decodeUtf8(const std::string &s, size_t i, uint32_t *codePoint) {
  unsigned char b0 = static_cast<unsigned char>(s[i]);
  size_t left = s.size() - i;
  // Continuation byte k of the sequence, within [lo, hi], added to *codePoint.
  auto cont = [&](size_t k, unsigned char lo, unsigned char hi) {
    if (k >= left) return false;
    unsigned char b = static_cast<unsigned char>(s[i + k]);
    if (b < lo || b > hi) return false;
    *codePoint = (*codePoint << 6) | (b & 0x3Fu);
    return true;
  };
  if (b0 < 0x80) {
    *codePoint = b0;
    return 1;
  }
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    *codePoint = b0 & 0x1Fu;
    return cont(1, 0x80, 0xBF) ? 2 : 0;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;  // E0 80..9F would be overlong
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;  // ED A0..BF would encode a surrogate
    *codePoint = b0 & 0x0Fu;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;  // F0 80..8F would be overlong
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;  // F4 90.. would pass U+10FFFF
    *codePoint = b0 & 0x07u;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

}  // namespace qorv
