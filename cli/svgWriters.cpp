#include "svgWriters.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "cliCommon.h"
#include "util/utf8.h"

namespace qorv::cli {

namespace {

const char *const Replacement = "\xEF\xBF\xBD";  // U+FFFD

// Length of the valid UTF-8 sequence of an XML character at s[i], or 0.
size_t xmlCharLength(const std::string &s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  uint32_t cp = 0;
  int len = decodeUtf8(s, i, &cp);
  if (len == 0 || cp == 0xFFFE || cp == 0xFFFF) return 0;  // not UTF-8, or not an XML character
  return static_cast<size_t>(len);
}

// Characters a label takes, for estimating its width.
int displayLength(const std::string &s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

int maxDisplayLength(const std::vector<std::string> &names) {
  int len = 0;
  for (const std::string &name : names) len = std::max(len, displayLength(name));
  return len;
}

// Linkage strength 0..1 as a colour from pale yellow to dark red.
std::string strengthColour(double s) {
  static const double stops[4][3] = {{255, 255, 204}, {254, 178, 76}, {240, 59, 32}, {128, 0, 38}};
  if (!(s > 0)) s = 0;  // also NaN
  if (s > 1) s = 1;
  double x = s * 3;
  int k = std::min(2, static_cast<int>(x));
  double t = x - k;
  int rgb[3];
  for (int c = 0; c < 3; c++)
    rgb[c] = static_cast<int>(std::lround(stops[k][c] + t * (stops[k + 1][c] - stops[k][c])));
  return strPrintf("#%02x%02x%02x", rgb[0], rgb[1], rgb[2]);
}

const double LodCap = 10;  // LODs at or above it get the darkest colour

double thetaStrength(double theta) {
  if (std::isnan(theta)) return 0;
  return 1 - std::min(theta, 0.5) / 0.5;
}

double lodStrength(double lod) { return std::isnan(lod) ? 0 : std::clamp(lod / LodCap, 0.0, 1.0); }

// Values of the pair of markers a and b (indices into the matrix, a != b).
void pairValues(const twoPointMatrix_t &m, int a, int b, double *theta, double *lod) {
  int hi = std::max(a, b), lo = std::min(a, b);
  *theta = m.thetas[hi][lo];
  *lod = m.lods[hi][lo];
}

std::string svgOpen(double width, double height) {
  return strPrintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f %.0f\" "
      "font-family=\"sans-serif\">\n",
      width, height, width, height);
}

// Two colour strips explaining the triangles, starting at (x, y).
std::string heatmapLegend(double x, double y) {
  std::string out;
  const int steps = 10;
  const double w = 14, h = 10;
  const char *captions[2] = {"recombination fraction (above the diagonal): 0.5 to 0",
                             "LOD (below the diagonal): 0 to 10 or more"};
  for (int row = 0; row < 2; row++) {
    double yy = y + row * 18;
    for (int k = 0; k < steps; k++) {
      out += strPrintf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"/>\n",
                       x + k * w, yy, w, h, strengthColour((k + 0.5) / steps).c_str());
    }
    out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">%s</text>\n", x + steps * w + 6, yy + 9,
                     captions[row]);
  }
  return out;
}

}  // namespace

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

std::string svgDocument(const std::string &svg) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg;
}

std::string heatmapSvg(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                       const std::vector<int> &groupStarts, const std::string &title) {
  int n = static_cast<int>(order.size());
  double cell = n > 0 ? std::clamp(std::floor(560.0 / n), 4.0, 18.0) : 18;
  bool labelled = cell >= 7;  // smaller labels cannot be read; the tooltips remain
  double font = std::min(11.0, cell - 1);
  std::vector<std::string> names;
  names.reserve(order.size());
  for (int k : order) names.push_back(matrix.names[k]);
  double labelSpace = labelled ? maxDisplayLength(names) * font * 0.62 + 8 : 4;
  double x0 = labelSpace + 4, y0 = labelSpace + 28;
  double side = n * cell;
  double width = std::max(x0 + side + 10, 460.0), height = y0 + side + 52;

  std::string out = svgOpen(width, height);
  out += strPrintf("<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
                   xmlText(title).c_str());
  if (labelled) {
    for (int i = 0; i < n; i++) {
      std::string name = xmlText(names[i]);
      double mid = i * cell + cell * 0.5 + font * 0.35;
      out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"%.0f\" text-anchor=\"end\">%s</text>\n",
                       x0 - 4, y0 + mid, font, name.c_str());
      out += strPrintf("<text transform=\"translate(%.1f,%.1f) rotate(-90)\" font-size=\"%.0f\">%s</text>\n",
                       x0 + mid, y0 - 4, font, name.c_str());
    }
  }
  for (int r = 0; r < n; r++) {
    for (int c = 0; c < n; c++) {
      double x = x0 + c * cell, y = y0 + r * cell;
      if (r == c) {
        out += strPrintf("<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"#555555\"/>\n", x,
                         y, cell, cell);
        continue;
      }
      double theta, lod;
      pairValues(matrix, order[r], order[c], &theta, &lod);
      double s = r < c ? thetaStrength(theta) : lodStrength(lod);
      out += strPrintf(
          "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"%s\"><title>%s / %s: "
          "r %.3f, LOD %.2f</title></rect>\n",
          x, y, cell, cell, strengthColour(s).c_str(), xmlText(names[r]).c_str(), xmlText(names[c]).c_str(),
          theta, lod);
    }
  }
  for (int start : groupStarts) {
    if (start <= 0 || start >= n) continue;
    double at = start * cell;
    out += strPrintf(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n"
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#000000\" stroke-width=\"1.5\"/>\n",
        x0 + at, y0, x0 + at, y0 + side, x0, y0 + at, x0 + side, y0 + at);
  }
  out += strPrintf(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#000000\"/>\n", x0,
      y0, side, side);
  out += heatmapLegend(4, y0 + side + 14);
  return out + "</svg>\n";
}

namespace {

const double LineHeight = 13;
const double BarWidth = 14;
const double Leader = 26;  // length of the leader line from a tick to its label

// Label heights: at their ticks, pushed down just enough not to overlap.
std::vector<double> labelHeights(const std::vector<double> &ticks) {
  std::vector<double> at(ticks.size());
  for (size_t i = 0; i < ticks.size(); i++)
    at[i] = i == 0 ? ticks[0] : std::max(ticks[i], at[i - 1] + LineHeight);
  return at;
}

// One bar with its ticks, and labels on the side `dir` (-1 left, +1 right).
std::string mapBar(double barX, double y0, double scale, const std::vector<double> &pos,
                   const std::vector<std::string> &labels, int dir, double *bottom) {
  double length = pos.empty() ? 0 : pos.back();
  double barLen = std::max(length * scale, 4.0);
  std::string out = strPrintf(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" rx=\"6\" fill=\"#dde6f0\" "
      "stroke=\"#34495e\"/>\n",
      barX, y0 - 4, BarWidth, barLen + 8);
  std::vector<double> ticks;
  ticks.reserve(pos.size());
  for (double p : pos) ticks.push_back(y0 + p * scale);
  std::vector<double> at = labelHeights(ticks);
  double edge = dir < 0 ? barX : barX + BarWidth;
  for (size_t i = 0; i < pos.size(); i++) {
    out += strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#34495e\"/>\n", barX,
                     ticks[i], barX + BarWidth, ticks[i]);
    out +=
        strPrintf("<polyline points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"none\" stroke=\"#95a5a6\"/>\n",
                  edge, ticks[i], edge + dir * Leader * 0.6, at[i], edge + dir * Leader, at[i]);
    out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"%s\">%s</text>\n",
                     edge + dir * (Leader + 3), at[i] + 4, dir < 0 ? "end" : "start", labels[i].c_str());
  }
  *bottom = std::max(y0 + barLen + 4, at.empty() ? 0 : at.back() + 4);
  return out;
}

// Name and position of each marker, the position in grey on the side of the bar.
std::vector<std::string> chartLabels(const chartMap_t &map, const std::vector<double> &pos, bool nameFirst) {
  std::vector<std::string> labels;
  for (size_t i = 0; i < map.names.size(); i++) {
    std::string name = xmlText(map.names[i]);
    std::string where = strPrintf("<tspan fill=\"#667788\">%.1f</tspan>", pos[i]);
    std::string label = nameFirst ? name : where;
    label += ' ';
    label += nameFirst ? where : name;
    labels.push_back(std::move(label));
  }
  return labels;
}

}  // namespace

std::string mapChartSvg(const chartMap_t &map) {
  bool split = !map.posFath.empty();
  double length = map.posMoth.empty() ? 0 : map.posMoth.back();
  if (split && !map.posFath.empty()) length = std::max(length, map.posFath.back());
  double scale = length > 0 ? std::clamp(480.0 / length, 0.5, 8.0) : 1;
  double labelW = maxDisplayLength(map.names) * 6.8 + 48 + Leader;
  double y0 = split ? 64 : 50, bottom = y0, bottomF = y0;  // room for the parent labels
  std::string body;
  double width;
  if (!split) {
    // Positions and names on the right of the bar.
    double barX = 30;
    body += mapBar(barX, y0, scale, map.posMoth, chartLabels(map, map.posMoth, false), +1, &bottom);
    width = barX + BarWidth + labelW + 10;
  } else {
    double xMoth = labelW + 10, xFath = xMoth + BarWidth + 110;
    body += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\">mother</text>\n",
                      xMoth + BarWidth / 2, y0 - 12);
    body += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"middle\">father</text>\n",
                      xFath + BarWidth / 2, y0 - 12);
    for (size_t i = 0; i < map.names.size(); i++) {
      body += strPrintf(
          "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#95a5a6\" "
          "stroke-dasharray=\"3,3\"/>\n",
          xMoth + BarWidth, y0 + map.posMoth[i] * scale, xFath, y0 + map.posFath[i] * scale);
    }
    body += mapBar(xMoth, y0, scale, map.posMoth, chartLabels(map, map.posMoth, true), -1, &bottom);
    body += mapBar(xFath, y0, scale, map.posFath, chartLabels(map, map.posFath, false), +1, &bottomF);
    bottom = std::max(bottom, bottomF);
    width = xFath + BarWidth + labelW + 10;
  }
  width = std::max(width, 12 + maxDisplayLength({map.title}) * 8.0);  // the bold title fits too
  std::string out = svgOpen(width, bottom + 20);
  out += strPrintf("<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
                   xmlText(map.title).c_str());
  out += strPrintf("<text x=\"4\" y=\"30\" font-size=\"10\">positions in cM (Kosambi)</text>\n");
  return out + body + "</svg>\n";
}

}  // namespace qorv::cli
