// The fixed-point text of doubles against snprintf, byte for byte: the
// precisions of the pair tables and every other one, on edge values, exact
// decimal ties, neighbours of ties and random bit patterns.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "util/fastText.h"

namespace qorv {
namespace {

// The reference side of each comparison. `n` is the full length snprintf wants, not what fitted,
// so the buffer has to hold the longest text: -DBL_MAX takes 310 characters before the point,
// which leaves 200 for decimals.
std::string printfFixed(double v, int precision) {
  char buffer[512];
  int n = snprintf(buffer, sizeof buffer, "%.*f", precision, v);
  return std::string(buffer, n);
}

// The result is compared without its leading "x". If appendFixed overwrote the string instead of
// extending it, substr(1) would cut off the number's first character and the comparison would
// fail.
std::string fastFixed(double v, int precision) {
  std::string out = "x";  // appends, never replaces
  appendFixed(out, v, precision);
  return out.substr(1);
}

double fromBits(uint64_t bits) {
  double v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

// The message prints the bits because neighbouring doubles and NaN payloads look alike in decimal.
// A failed ASSERT leaves only this helper, so the calling loops go on to the next value.
void expectSameText(double v, int precision) {
  uint64_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  ASSERT_EQ(printfFixed(v, precision), fastFixed(v, precision))
      << "bits 0x" << std::hex << bits << std::dec << ", precision " << precision;
}

TEST(FastText, EdgeValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Several entries are ties at some precision: 0.125 at two digits and 2.5 at none. Small
  // negatives must keep their sign, so -0.00001 at four digits is "-0.0000". The last literal,
  // 2^53 + 1, has no double of its own and is stored as 2^53.
  const std::vector<double> values = {0.0,
                                      -0.0,
                                      nan,
                                      -nan,
                                      fromBits(0x7ff0000000000001ull),
                                      fromBits(0xfff8000000000123ull),
                                      inf,
                                      -inf,
                                      1.0,
                                      -1.0,
                                      0.5,
                                      1.5,
                                      2.5,
                                      -2.5,
                                      0.125,
                                      0.375,
                                      -0.125,
                                      0.00005,
                                      0.00015,
                                      0.0005,
                                      0.005,
                                      0.05,
                                      -0.00001,
                                      -0.00049,
                                      -0.0005,
                                      0.99995,
                                      0.999949999,
                                      9.9995,
                                      299.995,
                                      300.0,
                                      1e15,
                                      1e16,
                                      1e17 + 1,
                                      1e22,
                                      1e23,
                                      1e300,
                                      DBL_MAX,
                                      -DBL_MAX,
                                      DBL_MIN,
                                      -DBL_MIN,
                                      DBL_TRUE_MIN,
                                      std::nextafter(1073741824.0, 0.0),  // the largest below 2^30
                                      1073741824.0,
                                      -1073741823.5,
                                      999999999.9999999,
                                      4503599627370495.5,
                                      9007199254740993.0};
  for (double v : values)
    for (int precision = 0; precision <= FixedTextMaxPrecision; precision++) expectSameText(v, precision);
}

TEST(FastText, ExactTiesAndTheirNeighbours) {
  // m / 2^k are exact, so at k > p digits they fall on or next to decimal
  // ties of precision p; the neighbours one ulp away must round away from them.
  std::mt19937_64 rng(7);
  for (int k = 1; k <= 12; k++) {
    for (int trial = 0; trial < 400; trial++) {
      // The cast comes before the subtraction, since rng() is unsigned and would wrap below zero.
      // An odd m over 2^k has exactly k decimals ending in 5, hence a tie at k - 1 digits: 1 / 2^3
      // = 0.125 gives "0.12" at two digits, while its upper neighbour gives "0.13".
      double v = std::ldexp((double)(rng() % 200000) - 100000.0, -k);
      for (double x : {v, std::nextafter(v, INFINITY), std::nextafter(v, -INFINITY)})
        for (int precision : {0, 1, 2, 3, 4, 5, 8, 9, 10}) expectSameText(x, precision);
    }
  }
}

// writeFixedAt, whose precision is a constant, against snprintf.
template <int Precision>
void expectSameTextAt(double v) {
  // The string is bounded by what writeFixedAt returns, so the buffer needs no terminating NUL.
  char buffer[FixedTextMax];
  ASSERT_EQ(printfFixed(v, Precision), std::string(buffer, writeFixedAt<Precision>(buffer, v))) << v;
}

TEST(FastText, RandomValuesOfThePairTables) {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> theta(0.0, 1.0), lod(-50.0, 400.0), cM(0.0, 300.0);
  for (int trial = 0; trial < 100000; trial++) {
    expectSameText(theta(rng), 4);
    expectSameText(lod(rng), 3);
    expectSameText(cM(rng), 2);
    expectSameTextAt<4>(theta(rng));
    // Scaling stretches the range to about -5e11 to 4e12.
    expectSameTextAt<3>(lod(rng) * 1e10);  // past the integer text
    expectSameTextAt<2>(-cM(rng));
    // Decimal ties of the printed precision, as near as a double gets.
    expectSameText((double)(rng() % 100000) / 10000 + 0.00005, 4);
    // For example 1.234 + 0.0005: the stored double lies slightly off 1.2345, and the last digit
    // must follow that binary value, not the decimal one.
    expectSameText((double)(rng() % 100000) / 1000 + 0.0005, 3);
    expectSameText((double)(rng() % 30000) / 100 + 0.005, 2);
  }
}

TEST(FastText, RandomBitPatterns) {
  std::mt19937_64 rng(13);
  for (int trial = 0; trial < 20000; trial++) {
    // Uniform bits spread the exponents evenly, so huge and tiny magnitudes are as common as
    // ordinary ones, and about one draw in 2048 is an infinity or NaN.
    double v = fromBits(rng());
    // The + 1 keeps FixedTextMaxPrecision itself in the draw.
    expectSameText(v, (int)(rng() % (FixedTextMaxPrecision + 1)));
  }
}

}  // namespace
}  // namespace qorv
