// Fuzz target of the text conversions at the Java boundary. For any bytes (a
// marker name as read from a data file) the Java text must be well-formed
// modified UTF-8 and must convert back to exactly those bytes; any bytes
// handed over as Java text must convert without fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "requests/javaText.h"

namespace {

// Checked independently of the conversion: one-byte units 01..7F, two-byte
// units for U+0000 and U+0080..U+07FF, three-byte units for U+0800..U+FFFF.
bool isModifiedUtf8(const std::string &s) {
  size_t i = 0;
  auto cont = [&](size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b >= 0x01 && b <= 0x7F) {
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && cont(1)) {
      unsigned v = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      if (v != 0 && v < 0x80) return false;
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
      unsigned v = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (v < 0x800) return false;
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string bytes(reinterpret_cast<const char *>(data), size);
  std::string java = qorv::bytesToModifiedUtf8(bytes);
  if (!isModifiedUtf8(java)) {
    fprintf(stderr, "not modified UTF-8\n");
    abort();
  }
  if (qorv::modifiedUtf8ToBytes(java.data(), java.size()) != bytes) {
    fprintf(stderr, "bytes not recovered\n");
    abort();
  }
  qorv::modifiedUtf8ToBytes(bytes.data(), bytes.size());
  return 0;
}
