// PNG images in memory, for heatmaps too large to draw cell by cell in SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qorv::cli {

struct rgb_t {
  uint8_t r, g, b;
};

// An image of palette indices, row by row (width * height entries).
struct paletteImage_t {
  int width = 0, height = 0;
  std::vector<rgb_t> palette;  // at most 256 colours
  std::vector<uint8_t> pixels;
};

// The image as the bytes of a PNG file (8-bit palette). Empty when libpng
// fails, with an "Error: " line.
std::string encodePng(const paletteImage_t &image);

// The bytes as base64, for a data: URI.
std::string base64(const std::string &bytes);

}  // namespace qorv::cli
