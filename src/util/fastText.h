// Decimal text of doubles without printf: the bytes printf("%.Nf") writes,
// from std::to_chars, which like printf rounds the exact binary value to the
// nearest of the given precision, ties to even digit. Signs, "-0.000",
// "inf", "-inf", "nan" and "-nan" come out as glibc's printf writes them.
#pragma once

#include <charconv>
#include <cstring>
#include <string>
#include <system_error>

namespace qorv {

// Precisions up to this always fit in FixedTextMax bytes.
const int FixedTextMaxPrecision = 20;
// The largest double has 309 integer digits; with sign, point and digits.
const int FixedTextMax = 1 + 309 + 1 + FixedTextMaxPrecision;

// Writes value as printf("%.*f", precision, value) would, precision in
// 0..FixedTextMaxPrecision, into out (room for FixedTextMax bytes, no
// terminating zero); returns the end of the text.
inline char *writeFixed(char *out, double value, int precision) {
  std::to_chars_result r = std::to_chars(out, out + FixedTextMax, value, std::chars_format::fixed, precision);
  if (r.ec != std::errc()) return out;  // out of contract: nothing written
  return r.ptr;
}

// Appends the text of writeFixed to out.
inline void appendFixed(std::string &out, double value, int precision) {
  char buffer[FixedTextMax];
  out.append(buffer, writeFixed(buffer, value, precision));
}

}  // namespace qorv
