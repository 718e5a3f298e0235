/*
 * Converts stored bytes to modified UTF-8 and back without loss. Both directions walk the input
 * once and rely on the same escape: a byte that is not part of valid UTF-8 travels as a lone low
 * surrogate. The helpers encode or decode one unit at a time.
 */
#include "requests/javaText.h"

#include <cstdint>

#include "util/utf8.h"

namespace qorv {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Appends one UTF-16 code unit in the three-byte form of modified UTF-8.
void appendThreeBytes(std::string *out, uint32_t unit) {
  out->push_back(static_cast<char>(0xE0 | (unit >> 12)));
  out->push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
  out->push_back(static_cast<char>(0x80 | (unit & 0x3F)));
}

void appendUtf8(std::string *out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    appendThreeBytes(out, cp);
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-16 code unit of modified UTF-8 at text[i] into *unit and
// returns its length, or 0 when the bytes there are not such a unit.
int modifiedUnit(const unsigned char *text, size_t len, size_t i, uint32_t *unit) {
  // A raw zero byte fails all the tests and returns 0, because modified UTF-8 writes U+0000 as C0
  // 80, which the two-byte branch decodes to 0.
  unsigned char b0 = text[i];
  if (b0 >= 0x01 && b0 < 0x80) {
    *unit = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0 && i + 1 < len && isContinuation(text[i + 1])) {
    *unit = ((b0 & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
    return 2;
  }
  if ((b0 & 0xF0) == 0xE0 && i + 2 < len && isContinuation(text[i + 1]) && isContinuation(text[i + 2])) {
    *unit = ((b0 & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
    return 3;
  }
  return 0;
}

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

}  // namespace

std::string bytesToModifiedUtf8(const std::string &bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == 0) {
      out += "\xC0\x80";
      i++;
      continue;
    }
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      i++;
      continue;
    }
    uint32_t cp = 0;
    int n = decodeUtf8(bytes, i, &cp);
    if (n == 0) {
      // For example byte 0xFF becomes U+DCFF, written ED B3 BF.
      appendThreeBytes(&out, 0xDC00u + b);  // a byte that is not text, kept recoverable
      i++;
    } else if (n < 4) {
      out.append(bytes, i, n);
      i += n;
    } else {
      // The 20 bits left after the subtraction are split in two halves: U+1F600 leaves 0xF600 and
      // gives D83D and DE00.
      cp -= 0x10000;
      appendThreeBytes(&out, 0xD800u + (cp >> 10));
      appendThreeBytes(&out, 0xDC00u + (cp & 0x3FF));
      i += 4;
    }
  }
  return out;
}

std::string modifiedUtf8ToBytes(const char *text, size_t len) {
  const unsigned char *t = reinterpret_cast<const unsigned char *>(text);
  std::string out;
  out.reserve(len);
  size_t i = 0;
  while (i < len) {
    uint32_t unit = 0;
    int n = modifiedUnit(t, len, i, &unit);
    if (n == 0) {
      // Only one byte is taken, so decoding can pick up again at the very next one.
      out.push_back(static_cast<char>(t[i]));
      i++;
      continue;
    }
    i += n;
    uint32_t low = 0;
    // The look ahead happens after i has passed the first unit. low is consumed only if it
    // completes a pair; otherwise the next round decodes it on its own.
    int m = isHighSurrogate(unit) && i < len ? modifiedUnit(t, len, i, &low) : 0;
    if (m > 0 && isLowSurrogate(low)) {
      appendUtf8(&out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
      i += m;
    } else if (unit >= 0xDC80 && unit <= 0xDCFF) {
      // Pairs must be handled before this test, or the low half of a real character could be taken
      // for an escaped byte.
      out.push_back(static_cast<char>(unit - 0xDC00));
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendThreeBytes(&out, unit);
    } else {
      appendUtf8(&out, unit);
    }
  }
  return out;
}

}  // namespace qorv
