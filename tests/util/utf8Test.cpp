// The UTF-8 validator at the edges of each sequence length.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "util/utf8.h"

namespace qorv {
namespace {

TEST(DecodeUtf8, WellFormedSequencesAndTheirNearestMisses) {
  struct utf8Case_t {
    std::string bytes;
    int length;          // of the sequence at byte 0
    uint32_t codePoint;  // when length > 0
  };
  const std::vector<utf8Case_t> cases = {
      {std::string(1, '\0'), 1, 0},
      {"A", 1, 0x41},
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xC1\xBF", 0, 0},  // overlong
      {"\xC2", 0, 0},      // cut short
      {"\xC2\x41", 0, 0},  // not a continuation byte
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xE0\x9F\xBF", 0, 0},  // overlong
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xED\xA0\x80", 0, 0},  // a surrogate
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\xF4\x90\x80\x80", 0, 0},  // beyond Unicode
      {"\xF5\x80\x80\x80", 0, 0},
      {"\x80", 0, 0},  // a lone continuation byte
      {"\xF0\x90\x80", 0, 0},
  };
  for (const utf8Case_t &c : cases) {
    uint32_t cp = 0;
    int len = decodeUtf8(c.bytes, 0, &cp);
    EXPECT_EQ(len, c.length) << ::testing::PrintToString(c.bytes);
    if (len > 0) {
      EXPECT_EQ(cp, c.codePoint) << ::testing::PrintToString(c.bytes);
    }
  }
  // A sequence is read from its own start and ends with the string.
  uint32_t cp = 0;
  EXPECT_EQ(decodeUtf8("ab\xC3\xA9", 2, &cp), 2);
  EXPECT_EQ(cp, 0xE9u);
}

}  // namespace
}  // namespace qorv
