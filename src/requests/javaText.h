// Text crossing the Java boundary, free of JNI. Marker names are stored as the
// bytes of the data file, which need not be UTF-8; the virtual machine speaks
// modified UTF-8 (surrogate pairs instead of four-byte forms, U+0000 as C0 80)
// and is entitled to crash on anything else. These two conversions make every
// stored name a well-formed Java string and bring it back byte for byte.
#pragma once

#include <cstddef>
#include <string>

namespace qorv {

// Modified UTF-8 for stored bytes. Well-formed UTF-8 keeps its characters
// (supplementary ones become surrogate pairs, a NUL byte becomes C0 80); every
// other byte b (0x80..0xFF) becomes the lone low surrogate U+DC00 + b, so that
// nothing is lost. The result is always valid modified UTF-8.
std::string bytesToModifiedUtf8(const std::string &bytes);

// The inverse, for `len` bytes of modified UTF-8 from the virtual machine:
// surrogate pairs become four-byte UTF-8, U+DC80..U+DCFF standing alone become
// the byte they stand for, U+0000 becomes a NUL byte. Other lone surrogates keep
// their three bytes; bytes that are not modified UTF-8 are kept as they are.
// modifiedUtf8ToBytes(bytesToModifiedUtf8(b)) == b for every byte string b.
std::string modifiedUtf8ToBytes(const char *text, size_t len);

}  // namespace qorv
