// Decimal text of doubles without printf: the bytes printf("%.Nf") writes.
// Like printf, the exact binary value is rounded to the nearest of the given
// precision, ties to even digit. Values below 2^30 at up to 9 decimals (every
// number of the pair tables) are rounded here in integers; the rest go through
// std::to_chars. Signs, "-0.000", "inf", "-inf", "nan" and "-nan" come out as
// glibc's printf writes them.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <system_error>

namespace qorv {

// Precisions up to this always fit in FixedTextMax bytes.
const int FixedTextMaxPrecision = 20;
// The largest double has 309 integer digits; with sign, point and digits.
const int FixedTextMax = 1 + 309 + 1 + FixedTextMaxPrecision;

namespace fastTextDetail {

// Decimals and magnitudes the integer path takes: the value times 10^9 stays
// below 2^63, and the product of the 53-bit significand with 10^9 fits in
// 128 bits.
const int MaxIntegerPrecision = 9;
const int MaxIntegerExponent = 30;  // |value| < 2^30

const uint64_t PowersOf10[MaxIntegerPrecision + 1] = {1,      10,      100,      1000,      10000,
                                                      100000, 1000000, 10000000, 100000000, 1000000000};

// The digits of 0..99, two by two.
inline const char *digitPairs() {
  return "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
         "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
         "8081828384858687888990919293949596979899";
}

// Writes the exactly `width` lowest decimal digits of v (leading zeros kept)
// ending just before `end`.
inline void writeDigitsBackwards(char *end, uint64_t v, int width) {
  const char *pairs = digitPairs();
  for (; width >= 2; width -= 2) {
    std::memcpy(end - 2, pairs + 2 * (v % 100), 2);
    end -= 2;
    v /= 100;
  }
  if (width == 1) end[-1] = static_cast<char>('0' + v % 10);
}

inline int decimalWidth(uint64_t v) {
  int width = 1;
  for (; v >= 10; v /= 10) width++;
  return width;
}

// printf("%.*f") of a finite value with |value| < 2^MaxIntegerExponent and
// precision 0..MaxIntegerPrecision, from its bits: value = m * 2^e with
// e < 0, so value * 10^p = m * 10^p / 2^-e, rounded to the nearest integer
// with ties to even, is the text without its point.
template <int Precision>
inline char *writeFixedByIntegers(char *out, uint64_t bits) {
  const int precision = Precision;
  const uint64_t fractionMask = (uint64_t(1) << 52) - 1;
  int biased = static_cast<int>((bits >> 52) & 0x7ff);
  uint64_t m = biased == 0 ? bits & fractionMask : (bits & fractionMask) | (uint64_t(1) << 52);
  int shift = 1075 - (biased == 0 ? 1 : biased);  // -e, at least 53 - MaxIntegerExponent
  __extension__ typedef unsigned __int128 wide_t;
  wide_t scaled = static_cast<wide_t>(m) * PowersOf10[precision];
  uint64_t q = 0;
  // scaled < 2^83: from a shift of 84 on, it is below half a unit.
  if (shift < 84) {
    q = static_cast<uint64_t>(scaled >> shift);
    wide_t rest = scaled & ((static_cast<wide_t>(1) << shift) - 1), half = static_cast<wide_t>(1)
                                                                           << (shift - 1);
    if (rest > half || (rest == half && (q & 1))) q++;
  }
  if (bits >> 63) *out++ = '-';
  uint64_t whole = q / PowersOf10[precision], fraction = q % PowersOf10[precision];
  int width = decimalWidth(whole);
  out += width;
  writeDigitsBackwards(out, whole, width);
  if (precision == 0) return out;
  *out++ = '.';
  out += precision;
  writeDigitsBackwards(out, fraction, precision);
  return out;
}

// True when writeFixedByIntegers takes a value of these bits.
inline bool fitsIntegerText(uint64_t bits) {
  return static_cast<int>((bits >> 52) & 0x7ff) < 1023 + MaxIntegerExponent;
}

inline char *writeFixedByChars(char *out, double value, int precision) {
  std::to_chars_result r = std::to_chars(out, out + FixedTextMax, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return out;  // out of contract: nothing written
  return r.ptr;
}

}  // namespace fastTextDetail

// Writes value as printf("%.*f", precision, value) would, precision in
// 0..FixedTextMaxPrecision, into out (room for FixedTextMax bytes, no
// terminating zero); returns the end of the text.
inline char *writeFixed(char *out, double value, int precision) {
  using namespace fastTextDetail;
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if (fitsIntegerText(bits)) {
    switch (precision) {
      case 0:
        return writeFixedByIntegers<0>(out, bits);
      case 1:
        return writeFixedByIntegers<1>(out, bits);
      case 2:
        return writeFixedByIntegers<2>(out, bits);
      case 3:
        return writeFixedByIntegers<3>(out, bits);
      case 4:
        return writeFixedByIntegers<4>(out, bits);
      case 5:
        return writeFixedByIntegers<5>(out, bits);
      case 6:
        return writeFixedByIntegers<6>(out, bits);
      case 7:
        return writeFixedByIntegers<7>(out, bits);
      case 8:
        return writeFixedByIntegers<8>(out, bits);
      case 9:
        return writeFixedByIntegers<9>(out, bits);
      default:
        break;
    }
  }
  return writeFixedByChars(out, value, precision);
}

// writeFixed with the precision fixed when compiled, so that the rounding
// and the digits divide by constants.
template <int Precision>
inline char *writeFixedAt(char *out, double value) {
  static_assert(Precision >= 0 && Precision <= FixedTextMaxPrecision, "precision out of range");
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  if constexpr (Precision <= fastTextDetail::MaxIntegerPrecision) {
    if (fastTextDetail::fitsIntegerText(bits))
      return fastTextDetail::writeFixedByIntegers<Precision>(out, bits);
  }
  return fastTextDetail::writeFixedByChars(out, value, Precision);
}

// Appends the text of writeFixed to out.
inline void appendFixed(std::string &out, double value, int precision) {
  char buffer[FixedTextMax];
  out.append(buffer, static_cast<size_t>(writeFixed(buffer, value, precision) - buffer));
}

}  // namespace qorv
