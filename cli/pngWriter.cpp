/*
 * Encodes a palette image as a PNG held in a string, and turns bytes into base64 text. libpng
 * hands its output to a callback that appends to the result, so no file is involved. Failures give
 * an empty string and a message on stderr.
 */
#include "pngWriter.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace qorv::cli {

namespace {

// The io pointer is the string that encodePng registered with png_set_write_fn; libpng calls this
// with successive chunks.
void appendBytes(png_structp png, png_bytep data, png_size_t length) {
  auto *out = static_cast<std::string *>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char *>(data), length);
}

void flushNothing(png_structp) {}

}  // namespace

std::string encodePng(const paletteImage_t &image) {
  std::string out;
  // The pixel count must match exactly, because the rows are later read by offset alone. The
  // product is formed in size_t so that large dimensions do not overflow int.
  if (image.width <= 0 || image.height <= 0 || image.palette.empty() || image.palette.size() > 256 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height) {
    fprintf(stderr, "Error: cannot encode an image of %dx%d pixels\n", image.width, image.height);
    return out;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // `info` is also null when `png` could not be made, so one test covers both steps.
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    fprintf(stderr, "Error: libpng cannot start an image\n");
    return out;
  }
  // libpng reports failures by longjmp; nothing with a destructor lives in this frame past here but `out`,
  // which is only appended to.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fprintf(stderr, "Error: libpng failed to encode an image\n");
    return std::string();
  }
  png_set_write_fn(png, &out, appendBytes, flushNothing);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> colours;
  for (const rgb_t &c : image.palette) colours.push_back({c.r, c.g, c.b});
  png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
  // 9 is zlib's strongest level: more time spent for a smaller image.
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < image.height; y++)
    png_write_row(png, const_cast<png_bytep>(image.pixels.data() + static_cast<size_t>(y) * image.width));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

std::string base64(const std::string &bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Three bytes become four digits, and missing bytes become '='. The single byte "A" (0x41) gives
  // v = 0x410000, whose top two digits are both 16, hence "QQ==".
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Without the cast to unsigned char, bytes from 0x80 up could be sign-extended and spoil the
    // other bits.
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 2]);
    out += digits[(v >> 18) & 63];
    out += digits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[v & 63] : '=';
  }
  return out;
}

}  // namespace qorv::cli
