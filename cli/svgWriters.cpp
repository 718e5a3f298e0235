/*
 * Draws the two-point matrix as an SVG heatmap, with recombination fractions above the diagonal
 * and LODs below it. cellColour() turns each pair into an index of one shared palette, and the
 * index becomes either a rectangle with a tooltip or, for large matrices, a pixel of an embedded
 * PNG. heatmapSvg() fixes the layout first (cell size, label space, margins), then writes title,
 * labels, cells, group lines, frame and key. The largest LOD shown is found before any cell is
 * coloured, because cells and key must share that scale. Marker names, titles and captions go
 * through xmlText() before they enter the markup.
 */
#include "svgWriters.h"

#include <algorithm>
#include <cmath>

#include "cliCommon.h"
#include "overviewSvg.h"
#include "pngWriter.h"
#include "util/utf8.h"

namespace qorv::cli {

namespace {

const char *const Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence of an XML character at s[i], or 0.
size_t xmlCharLength(const std::string &s, size_t i) {
  // Unsigned, because a signed char would make bytes from 0x80 up negative and let them pass the
  // ASCII test below. Of the control characters below 0x20, XML 1.0 allows tab, line feed and
  // carriage return.
  unsigned char c = s[i];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  uint32_t cp = 0;
  int len = decodeUtf8(s, i, &cp);
  if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) return 0;  // not UTF-8, or not an XML character
  return static_cast<size_t>(len);
}

// Characters a label takes, for estimating its width.
int displayLength(const std::string &s) {
  // Continuation bytes of UTF-8 have the form 10xxxxxx and are skipped, so the two bytes of θ
  // count as one character.
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

int maxDisplayLength(const std::vector<std::string> &names) {
  int len = 0;
  for (const std::string &name : names) len = std::max(len, displayLength(name));
  return len;
}

// The colours of a heatmap form one palette, so that the same cell looks the
// same drawn as an SVG rectangle or as a pixel of a PNG image.
const int Levels = 64;  // shades of each colour scale
// Offsets into the palette: two single colours, then three runs of 64 shades starting at 2, 66 and
// 130. That makes 194 colours, and the total must stay within 256 because rasterImage() stores an
// index in one byte.
const int DiagonalColour = 0;
const int UnknownColour = 1;
const int ThetaColours = 2;                      // linked pairs: LOD at least LinkLod
const int FadedColours = ThetaColours + Levels;  // pairs below LinkLod
const int LodColours = FadedColours + Levels;
const int NumColours = LodColours + Levels;
const double LinkLod = 3;
const double Fade = 0.7;  // share of white mixed into the colours of pairs below LinkLod

// Linkage strength 0..1 as a colour from pale yellow to dark red.
rgb_t strengthColour(double s) {
  // The stops lie at strengths 0, 1/3, 2/3 and 1.
  static const double stops[4][3] = {{255, 255, 204}, {254, 178, 76}, {240, 59, 32}, {128, 0, 38}};
  s = std::clamp(s, 0.0, 1.0);
  double x = s * 3;
  // For s = 0.5, x is 1.5, so k = 1 and t = 0.5, halfway between the second and third stops. For s
  // = 1 the minimum keeps k at 2 with t = 1, which gives the last stop without reading past the
  // table.
  int k = std::min(2, static_cast<int>(x));
  double t = x - k;
  double rgb[3];
  for (int c = 0; c < 3; c++) rgb[c] = stops[k][c] + t * (stops[k + 1][c] - stops[k][c]);
  return {static_cast<uint8_t>(std::lround(rgb[0])), static_cast<uint8_t>(std::lround(rgb[1])),
          static_cast<uint8_t>(std::lround(rgb[2]))};
}

rgb_t faded(rgb_t c) {
  // Moves each channel 70% of the way to 255: 55 becomes 195, and 255 stays as it is.
  auto mix = [](uint8_t v) { return static_cast<uint8_t>(std::lround(v + Fade * (255 - v))); };
  return {mix(c.r), mix(c.g), mix(c.b)};
}

std::vector<rgb_t> heatmapPalette() {
  std::vector<rgb_t> p(NumColours);
  p[DiagonalColour] = {85, 85, 85};
  p[UnknownColour] = {176, 176, 176};
  for (int k = 0; k < Levels; k++) {
    // Each shade takes the colour at the middle of its interval, so shade 0 stands for strength
    // 0.5/64.
    rgb_t c = strengthColour((k + 0.5) / Levels);
    p[ThetaColours + k] = p[LodColours + k] = c;
    p[FadedColours + k] = faded(c);
  }
  return p;
}

std::string hexColour(rgb_t c) { return strPrintf("#%02x%02x%02x", c.r, c.g, c.b); }

// Maps 0..1 to shades 0..63: 0.5 gives 32, and 1 would give 64 without the clamp. NaN must be
// sorted out by the caller, since converting it to int is undefined.
int level(double s) { return std::clamp(static_cast<int>(s * Levels), 0, Levels - 1); }

// Values of the pair of markers a and b (indices into the matrix, a != b).
void pairValues(const twoPointMatrix_t &m, int a, int b, double *theta, double *lod) {
  // Values are read with the larger index first, so the order of a and b does not matter.
  int hi = std::max(a, b), lo = std::min(a, b);
  *theta = m.thetas[hi][lo];
  *lod = m.lods[hi][lo];
}

// The palette colour of the cell in display row r, column c: the fraction
// above the diagonal (strong for a small fraction), the LOD below it.
int cellColour(const twoPointMatrix_t &m, const std::vector<int> &order, int r, int c, double maxLod) {
  if (r == c) return DiagonalColour;
  double theta, lod;
  pairValues(m, order[r], order[c], &theta, &lod);
  if (r < c) {
    if (std::isnan(theta) || std::isnan(lod)) return UnknownColour;
    // A fraction of 0.1 has strength 0.8 and shade 51, hence colour 53 when the LOD is at least 3
    // and 117 when it is lower. Fractions above 0.5 are treated as 0.5, the palest shade.
    int k = level(1 - std::min(theta, 0.5) / 0.5);
    return (lod >= LinkLod ? ThetaColours : FadedColours) + k;
  }
  if (std::isnan(lod)) return UnknownColour;
  // maxLod comes from largestLod() and is at least 3, so this never divides by zero; a negative
  // LOD is clamped to the palest shade.
  return LodColours + level(lod / maxLod);
}

// The largest known LOD among the pairs shown, at least LinkLod.
double largestLod(const twoPointMatrix_t &m, const std::vector<int> &order) {
  // Starting at LinkLod gives a usable scale for an empty order or all-unknown pairs, and keeps a
  // matrix of weak pairs from being stretched to the darkest red.
  double top = LinkLod;
  for (size_t r = 0; r < order.size(); r++)
    for (size_t c = 0; c < r; c++) {
      double theta, lod;
      pairValues(m, order[r], order[c], &theta, &lod);
      if (lod > top) top = lod;  // false for NaN
    }
  return top;
}

// The viewBox equals the size, so one unit in the drawing code is one pixel at natural size. The
// caller appends the closing tag.
std::string svgOpen(double width, double height) {
  return strPrintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\">\n",
      width, height, width, height);
}

// A colour bar of `from` shades from value lo to hi with ticks and a caption.
std::string legendBar(double x, double y, const std::vector<rgb_t> &palette, int from, double lo, double hi,
                      bool strongAtLow, const std::vector<double> &ticks, const std::string &caption) {
  // The width must equal the 40 strips of 5 units drawn below, or the ticks would no longer line
  // up with the shades.
  const double w = 200, h = 10;
  std::string out;
  for (int k = 0; k < 40; k++) {
    double s = (k + 0.5) / 40;
    // With strongAtLow the strength runs backwards, so the value 0 at the left end gets the
    // darkest shade, as cellColour() does for fractions.
    out += strPrintf("<rect x=\"%.1f\" y=\"%.1f\" width=\"5\" height=\"%.0f\" fill=\"%s\"/>\n", x + k * 5, y,
                     h, hexColour(palette[from + level(strongAtLow ? 1 - s : s)]).c_str());
  }
  out += strPrintf(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.0f\" height=\"%.0f\" fill=\"none\" stroke=\"#888888\"/>\n", x, y,
      w, h);
  for (double t : ticks) {
    // Linear between lo and hi, which must differ: on a scale from 0 to 0.5 the tick 0.1 stands 40
    // units from the left.
    double tx = x + (t - lo) / (hi - lo) * w;
    out += strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#444444\"/>\n", tx,
                     y + h, tx, y + h + 3);
    out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"9\" text-anchor=\"middle\">%g</text>\n", tx,
                     y + h + 12, t);
  }
  out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">%s</text>\n", x + w + 14, y + 9,
                   xmlText(caption).c_str());
  return out;
}

// Tick values from 0 to top: 0, a round step, ..., top itself.
std::vector<double> lodTicks(double top) {
  // Takes the first step that fits at most six times into top: for 23, steps 1 and 2 give too many
  // and 5 is chosen.
  double step = 1;
  for (double s : {1.0, 2.0, 5.0, 10.0, 20.0, 50.0, 100.0, 200.0, 500.0})
    if (top / s <= 6) {
      step = s;
      break;
    }
  std::vector<double> t;
  // Stops short of top by 0.4 of a step so that the last round tick does not collide with the
  // label of top. For 23 the ticks are 0, 5, 10, 15, 20 and 23; for 21 the tick 20 is left out.
  for (double v = 0; v < top - step * 0.4; v += step) t.push_back(v);
  t.push_back(std::round(top * 10) / 10);
  return t;
}

// The key: both colour scales with their values, the faded scale, unknown pairs.
std::string heatmapLegend(double x, double y, const std::vector<rgb_t> &palette, double maxLod) {
  // The key has rows 28 units apart: three colour bars and the box for unknown pairs.
  std::vector<double> thetaTicks = {0, 0.1, 0.2, 0.3, 0.4, 0.5};
  std::string out = legendBar(x, y, palette, ThetaColours, 0, 0.5, true, thetaTicks,
                              "recombination fraction \xCE\xB8 (above the diagonal), LOD at least 3");
  out += legendBar(x, y + 28, palette, FadedColours, 0, 0.5, true, thetaTicks,
                   "\xCE\xB8 of a pair whose LOD is below 3 (faded)");
  out += legendBar(x, y + 56, palette, LodColours, 0, maxLod, false, lodTicks(maxLod),
                   "LOD (below the diagonal)");
  out +=
      strPrintf("<rect x=\"%.1f\" y=\"%.1f\" width=\"10\" height=\"10\" fill=\"%s\" stroke=\"#888888\"/>\n",
                x, y + 84, hexColour(palette[UnknownColour]).c_str());
  out += strPrintf(
      "<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">unknown: no individual informative for the "
      "pair</text>\n",
      x + 16, y + 93);
  return out;
}
// Room that heatmapSvg() reserves for the key. The last row's text sits 93 units below the top of
// the key, so another row needs a larger height.
const double LegendHeight = 100;
const double LegendWidth = 560;

// The cells as a PNG image of at most MaxPixels a side; above that a pixel
// shows the cell at the middle of the block of pairs it covers.
const int MaxPixels = 1500;
std::string rasterImage(const twoPointMatrix_t &m, const std::vector<int> &order, double maxLod, double x0,
                        double y0, double side, const std::vector<rgb_t> &palette) {
  int n = static_cast<int>(order.size());
  // Rounded up so that the image stays within MaxPixels: 3199 markers give blocks of 3 and 1067
  // pixels a side. The order must not be empty, since block would then be 0 and is divided by
  // below.
  int block = (n + MaxPixels - 1) / MaxPixels;
  paletteImage_t image;
  image.width = image.height = (n + block - 1) / block;
  image.palette = palette;
  image.pixels.resize(static_cast<size_t>(image.width) * image.height);
  for (int y = 0; y < image.height; y++) {
    // The last block may be incomplete: with 3199 markers, row 1066 would read index 3199 and is
    // held at 3198.
    int r = std::min(n - 1, y * block + block / 2);
    for (int x = 0; x < image.width; x++) {
      int c = std::min(n - 1, x * block + block / 2);
      image.pixels[static_cast<size_t>(y) * image.width + x] =
          static_cast<uint8_t>(cellColour(m, order, r, c, maxLod));
    }
  }
  std::string png = encodePng(image);
  // When encoding fails the image is left out, and the caller still draws labels, frame and key.
  if (png.empty()) return "";
  // Pixelated rendering keeps the cell edges sharp when the image is stretched to the side of the
  // matrix.
  return strPrintf(
             "<image x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" preserveAspectRatio=\"none\" "
             "style=\"image-rendering:pixelated\" href=\"data:image/png;base64,",
             x0, y0, side, side) +
         base64(png) + "\"/>\n";
}

}  // namespace

// An invalid byte is replaced alone and the scan resumes at the next byte, so valid text after it
// survives. Both kinds of quotes are escaped as well, so the result can also stand in an attribute
// value.
std::string xmlText(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    size_t len = xmlCharLength(text, i);
    if (len == 0) {
      out += Replacement;
      i++;
      continue;
    }
    switch (text[i]) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.append(text, i, len);
    }
    i += len;
  }
  return out;
}

// The SVG strings are also placed inside the HTML page, where an XML declaration does not belong,
// so it is added just for separate files.
std::string svgDocument(const std::string &svg) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg;
}

std::string heatmapSvg(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                       const std::vector<heatmapGroup_t> &groups, const std::string &title) {
  int n = static_cast<int>(order.size());
  bool raster = n > RasterAbove;
  // Aims at a side of about 560: 50 markers get cells of 11, 20 markers the upper limit of 18, and
  // 200 markers the lower limit of 4, which makes the side 800.
  double cell = n > 0 ? std::clamp(std::floor(560.0 / n), 4.0, 18.0) : 18;
  double side = n * cell;
  if (raster) {
    // Two units a marker within limits: 1000 markers hit the limit of 1500 and have cells of 1.5,
    // too small for labels.
    side = std::clamp(2.0 * n, 600.0, 1500.0);
    cell = side / n;
  }
  bool labelled = cell >= 8;                             // smaller names cannot be read; the tooltips remain
  double font = std::min(11.0, std::floor(cell * 0.8));  // a line of text is about 1.15 font sizes high
  std::vector<std::string> names;
  names.reserve(order.size());
  for (int k : order) names.push_back(matrix.names[k]);
  // The width of a character is estimated as 0.62 of the font size: ten characters at size 8 take
  // 49.6, plus 8 of padding.
  double labelSpace = labelled ? maxDisplayLength(names) * font * 0.62 + 8 : 4;
  bool grouped = !groups.empty();
  double groupSpace = grouped ? 18 : 0;
  // The matrix starts right of the group band and the marker names, and below the title line (28),
  // the band and the same names turned upright. Labels, cells, lines and frame are all placed from
  // x0 and y0.
  double x0 = groupSpace + labelSpace + 4, y0 = 28 + groupSpace + labelSpace;
  double width = std::max(x0 + side + 10, LegendWidth), height = y0 + side + 20 + LegendHeight;
  double maxLod = largestLod(matrix, order);
  std::vector<rgb_t> palette = heatmapPalette();

  std::string out = svgOpen(width, height);
  out += strPrintf("<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
                   xmlText(title).c_str());
  if (labelled) {
    for (int i = 0; i < n; i++) {
      std::string name = xmlText(names[i]);
      // SVG places text by its baseline; the 0.35 of the font size lowers it so that the letters
      // look centred in the cell.
      double mid = i * cell + cell * 0.5 + font * 0.35;
      out += strPrintf(
          "<text class=\"mlabel\" x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\" text-anchor=\"end\">%s</text>\n",
          x0 - 4, y0 + mid, font, name.c_str());
      out += strPrintf(
          "<text class=\"mlabel\" transform=\"translate(%.1f,%.1f) rotate(-90)\" "
          "font-size=\"%.0f\">%s</text>\n",
          x0 + mid, y0 - 4, font, name.c_str());
    }
  }
  if (raster) {
    out += rasterImage(matrix, order, maxLod, x0, y0, side, palette);
  } else {
    for (int r = 0; r < n; r++) {
      for (int c = 0; c < n; c++) {
        std::string fill = hexColour(palette[cellColour(matrix, order, r, c, maxLod)]);
        double x = x0 + c * cell, y = y0 + r * cell;
        if (r == c) {
          out += strPrintf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n", x, y,
                           cell, cell, fill.c_str());
          continue;
        }
        double theta, lod;
        pairValues(matrix, order[r], order[c], &theta, &lod);
        out += strPrintf(
            "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>%s / %s: "
            "\xCE\xB8 %.3f, LOD %.2f</title></rect>\n",
            x, y, cell, cell, fill.c_str(), xmlText(names[r]).c_str(), xmlText(names[c]).c_str(), theta, lod);
      }
    }
  }
  for (size_t g = 0; g < groups.size(); g++) {
    int start = std::clamp(groups[g].start, 0, n);
    // A group ends where the next one starts, and the last at n, so the groups must come in
    // ascending order of start. Starts 0, 40 and 70 of 100 markers give 40, 30 and 30. The clamp
    // to start keeps a span from going negative.
    int end = g + 1 < groups.size() ? std::clamp(groups[g + 1].start, start, n) : n;
    double at = start * cell, span = (end - start) * cell;
    // A group starting at 0 needs no line, since the frame is drawn there.
    if (start > 0) {
      out += strPrintf(
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n"
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n",
          x0 + at, y0, x0 + at, y0 + side, x0, y0 + at, x0 + side, y0 + at);
    }
    // Allows 7 units a character plus 4: "LG12" needs a span of 32. The separating lines are
    // already drawn at this point, so just the name is dropped.
    if (span < displayLength(groups[g].name) * 7.0 + 4) continue;  // too narrow for its name
    std::string name = xmlText(groups[g].name);
    out += strPrintf(
        "<text class=\"glabel\" x=\"%.1f\" y=\"%.1f\" font-size=\"11\" font-weight=\"bold\" "
        "text-anchor=\"middle\">%s</text>\n",
        x0 + at + span / 2, 28 + 12.0, name.c_str());
    out += strPrintf(
        "<text class=\"glabel\" transform=\"translate(%.1f,%.1f) rotate(-90)\" font-size=\"11\" "
        "font-weight=\"bold\" text-anchor=\"middle\">%s</text>\n",
        14.0, y0 + at + span / 2, name.c_str());
  }
  // SVG paints in document order, so the frame comes after the cells to lie on top of them.
  out += strPrintf(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000000\"/>\n", x0,
      y0, side, side);
  out += heatmapLegend(4, y0 + side + 14, palette, maxLod);
  return out + "</svg>\n";
}

// A chart drawn alone has no others to match, so the common scale is computed from this map and
// the resulting chart scale is passed for both arguments.
std::string mapChartSvg(const chartMap_t &map) {
  double scale = chartScale(map, commonScale({map}));
  return mapChartSvg(map, scale, scale);
}

}  // namespace qorv::cli
