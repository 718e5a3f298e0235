// Stored names and paths against the virtual machine's modified UTF-8: every
// stored byte string becomes valid Java text and comes back unchanged.
#include <gtest/gtest.h>

#include <string>

#include "requests/javaText.h"

namespace qorv {
namespace {

struct textCase_t {
  const char *what;
  std::string bytes;     // as a data file holds them
  std::string modified;  // as NewStringUTF must receive them
};

TEST(JavaText, StoredBytesBecomeModifiedUtf8AndComeBack) {
  const textCase_t cases[] = {
      {"ASCII", "M12*x", "M12*x"},
      {"two- and three-byte UTF-8", "caf\xC3\xA9\xE2\x82\xAC", "caf\xC3\xA9\xE2\x82\xAC"},
      {"a supplementary character becomes a surrogate pair", "\xF0\x9F\x98\x80", "\xED\xA0\xBD\xED\xB8\x80"},
      {"a NUL byte", std::string("n\0l", 3), "n\xC0\x80l"},
      {"a byte that is never UTF-8", "x\xFF", "x\xED\xB3\xBF"},
      {"a sequence cut short", "\xC3", "\xED\xB3\x83"},
      {"an encoded surrogate", "\xED\xA0\x80", "\xED\xB3\xAD\xED\xB2\xA0\xED\xB2\x80"},
      {"an overlong form", "\xC0\x80", "\xED\xB3\x80\xED\xB2\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xED\xB3\xB4\xED\xB2\x90\xED\xB2\x80\xED\xB2\x80"},
  };
  for (const textCase_t &c : cases) {
    std::string modified = bytesToModifiedUtf8(c.bytes);
    EXPECT_EQ(modified, c.modified) << c.what;
    EXPECT_EQ(modifiedUtf8ToBytes(modified.data(), modified.size()), c.bytes) << c.what;
  }
}

TEST(JavaText, JavaTextThatNoStoredNameProducesStillConverts) {
  // A lone high surrogate (a Java string may hold one) keeps its three bytes,
  // and bytes that are not modified UTF-8 at all pass through.
  std::string lone = "a\xED\xA0\x80";
  EXPECT_EQ(modifiedUtf8ToBytes(lone.data(), lone.size()), lone);
  std::string raw = "\xFF\xF0";
  EXPECT_EQ(modifiedUtf8ToBytes(raw.data(), raw.size()), raw);
}

}  // namespace
}  // namespace qorv
