/*
 * Turns linkage-group maps into SVG text, either all groups on one sheet or one group by itself.
 * Both entry points stack the same parts: the cM axis, a column per group made of one bar or of a
 * mother and a father bar, then a frame with title and legend. Columns report the width and depth
 * they took, which decides where the next column and the legend go. The scale is worked out by
 * separate functions and passed in, so that the sheet and the single charts can share one.
 */
#include "overviewSvg.h"

#include <algorithm>
#include <cmath>

#include "cliCommon.h"

namespace qorv::cli {

namespace {

const double LineHeight = 13;  // vertical room of a name (11 px font)
const double CharWidth = 7.2;  // generous width of a character of an 11 px sans-serif name
const double BarWidth = 14;
const double Leader = 26;     // horizontal run of the leader line from a tick to its name
const double ParentGap = 70;  // between the mother's and the father's bar
// Space kept left of the first group. The axis line itself stands 8 px inside it, with its numbers
// further left.
const double AxisWidth = 48;
const double Top = 62;  // room for the title, the parents' names and the first name's ascent

const char *const Ink = "#34495e";
const char *const Faint = "#8a96a0";  // markers not informative in this parent
const char *const BinInk = "#1f78b4";

// Counts characters of UTF-8 text by skipping continuation bytes (10xxxxxx), so a two-byte
// accented letter adds 1 rather than 2 to a width estimate.
int displayLength(const std::string &s) {
  int n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Takes the last position as the largest, so positions must be in ascending order. The longer
// parent decides, which gives both bars of a split map the same length. An empty map has length 0.
double lengthOf(const chartMap_t &m) {
  double len = m.posMoth.empty() ? 0 : m.posMoth.back();
  if (!m.posFath.empty()) len = std::max(len, m.posFath.back());
  return len;
}

// Flag vectors may be empty or shorter than the marker list; `otherwise` is the answer for markers
// they do not reach.
bool flag(const std::vector<char> &flags, size_t i, bool otherwise) {
  return i < flags.size() ? flags[i] != 0 : otherwise;
}

// Heights of the names: at their ticks, pushed apart to a line each, and kept
// between the top and the bottom of the bar as long as they fit there.
std::vector<double> labelHeights(const std::vector<double> &ticks, double top, double bottom) {
  size_t n = ticks.size();
  std::vector<double> at(n);
  if (n == 0) return at;
  // n names need n - 1 line heights. When the bar is shorter than that, the bottom moves down, so
  // the upward pass below cannot push the first name above the top.
  bottom = std::max(bottom, top + (n - 1) * LineHeight);
  // Downward pass, then the last name is pulled up to the bottom and the upward pass restores the
  // spacing. With ticks 100, 180, 182 and a bar from 100 to 182, this gives 100, 180, 193; the
  // last becomes 182, and the upward pass moves the middle one to 169 and leaves the first at 100.
  for (size_t i = 0; i < n; i++) at[i] = std::max(i == 0 ? top : at[i - 1] + LineHeight, ticks[i]);
  at[n - 1] = std::min(at[n - 1], bottom);
  for (size_t i = n - 1; i-- > 0;) at[i] = std::min(at[i], at[i + 1] - LineHeight);
  return at;
}

// True when the names fit along the bar at this scale.
bool namesFit(const chartMap_t &m, double scale) {
  // The half pixel absorbs rounding when the scale was computed to fit exactly: 11 names need 130
  // px, which 50 cM at 2.6 px per cM just provides.
  return m.names.size() < 2 || (m.names.size() - 1) * LineHeight <= lengthOf(m) * scale + 0.5;
}

// An estimate from the character count, not a measured width. The 7 extra characters hold a space
// and a position of up to six characters, such as 1234.5.
double widestLabel(const chartMap_t &m, bool withPositions) {
  int len = 0;
  for (const std::string &name : m.names) len = std::max(len, displayLength(name));
  return (len + (withPositions ? 7 : 0)) * CharWidth;
}

// Carries the depth along with the text so that callers can place the legend without parsing the
// SVG. In SVG y grows downwards, so the lowest point is the largest y.
struct drawn_t {
  std::string svg;
  double bottom = 0;  // lowest point drawn
};

// One parent's bar from y0 with its ticks and, when labelled, the names on
// side `dir` (-1 left, +1 right) with leader lines.
drawn_t parentBar(const chartMap_t &m, const std::vector<double> &pos, const std::vector<char> &inform,
                  double barX, double y0, double scale, int dir, bool labelled, bool withPositions) {
  drawn_t out;
  // A map of length 0 still gets a visible bar. The rectangle reaches 4 px past both ends, so that
  // the first and last ticks do not sit on its rounded corners.
  double barLen = std::max(lengthOf(m) * scale, 4.0);
  out.svg += strPrintf(
      "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" rx=\"6\" fill=\"#dde6f0\" "
      "stroke=\"%s\"/>\n",
      barX, y0 - 4, BarWidth, barLen + 8, Ink);
  out.bottom = y0 + barLen + 4;
  std::vector<double> ticks;
  ticks.reserve(pos.size());
  for (double p : pos) ticks.push_back(y0 + p * scale);
  for (size_t i = 0; i < pos.size(); i++) {
    // Missing flags mean informative and not a bin, which is why an unsplit map can pass an empty
    // `inform`. Not being informative takes precedence over being a bin in both colour and line
    // style.
    bool informative = flag(inform, i, true), bin = flag(m.binMember, i, false);
    const char *colour = !informative ? Faint : bin ? BinInk : Ink;
    out.svg += strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"%s/>\n", barX,
                         ticks[i], barX + BarWidth, ticks[i], colour,
                         !informative ? " stroke-dasharray=\"2,2\" stroke-width=\"1.5\""
                         : bin        ? " stroke-width=\"3\""
                                      : "");
  }
  if (!labelled) return out;
  std::vector<double> at = labelHeights(ticks, y0, y0 + barLen);
  double edge = dir < 0 ? barX : barX + BarWidth;
  for (size_t i = 0; i < pos.size(); i++) {
    bool informative = flag(inform, i, true);
    // `names` needs an entry for each position. The name is escaped here, before it is joined to
    // the tspan, whose own markup must stay as it is.
    std::string name = xmlText(m.names[i]);
    std::string where = strPrintf("<tspan fill=\"#667788\">%.1f</tspan>", pos[i]);
    // The position goes on the side nearest the bar: "name 12.3" on the left, where the text ends
    // at the leader, and "12.3 name" on the right, where it starts there.
    std::string label = !withPositions ? name : dir < 0 ? name : where;
    if (withPositions) label.append(" ").append(dir < 0 ? where : name);
    // The leader slants from the tick to the name's height over the first 60% of its run and is
    // level after that, so a name that was pushed away still points to its own tick.
    out.svg +=
        strPrintf("<polyline points=\"%.1f,%.1f %.1f,%.1f %.1f,%.1f\" fill=\"none\" stroke=\"#c3ccd3\"/>\n",
                  edge, ticks[i], edge + dir * Leader * 0.6, at[i], edge + dir * Leader, at[i]);
    out.svg += strPrintf(
        "<text class=\"mlabel\" x=\"%.1f\" y=\"%.1f\" font-size=\"11\" text-anchor=\"%s\"%s>%s</text>\n",
        edge + dir * (Leader + 3), at[i] + 4, dir < 0 ? "end" : "start",
        informative ? "" : " fill=\"#8a96a0\" font-style=\"italic\"", label.c_str());
  }
  // Names can end below the bar when they are too many for it, so the last one counts towards the
  // depth too.
  if (!at.empty()) out.bottom = std::max(out.bottom, at.back() + 5);
  return out;
}

// A group drawn from x: for a split map the mother's bar with names on its
// left and the father's with names on its right, ticks of a marker joined.
drawn_t groupColumn(const chartMap_t &m, double x, double y0, double scale, bool labelled, bool withPositions,
                    double *width) {
  // An empty `posFath` marks a map with one shared set of positions; it is drawn as a single bar
  // with its names on the right.
  bool split = !m.posFath.empty();
  double labelW = labelled ? Leader + 3 + widestLabel(m, withPositions) : 6;
  drawn_t out;
  if (!split) {
    out = parentBar(m, m.posMoth, {}, x + 6, y0, scale, +1, labelled, withPositions);
    *width = 6 + BarWidth + labelW + 8;
    return out;
  }
  // The names need the same room on both outer sides. Without names labelW is 6, and the column is
  // 2 * 6 + 2 * 14 + 70 + 8 = 118 px wide.
  double xMoth = x + labelW, xFath = xMoth + BarWidth + ParentGap;
  for (const auto &p : {std::make_pair(xMoth, "mother"), std::make_pair(xFath, "father")})
    out.svg += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"middle\">%s</text>\n",
                         p.first + BarWidth / 2, y0 - 10, p.second);
  // Both position vectors are indexed by marker here, so in a split map each must be as long as
  // `names`. The joining line is paler when the marker is uninformative in either parent.
  for (size_t i = 0; i < m.names.size(); i++) {
    bool both = flag(m.informMoth, i, true) && flag(m.informFath, i, true);
    out.svg += strPrintf(
        "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" "
        "stroke-dasharray=\"3,3\"/>\n",
        xMoth + BarWidth, y0 + m.posMoth[i] * scale, xFath, y0 + m.posFath[i] * scale,
        both ? "#95a5a6" : "#dfe4e8");
  }
  drawn_t moth = parentBar(m, m.posMoth, m.informMoth, xMoth, y0, scale, -1, labelled, withPositions);
  drawn_t fath = parentBar(m, m.posFath, m.informFath, xFath, y0, scale, +1, labelled, withPositions);
  out.svg += moth.svg + fath.svg;
  out.bottom = std::max(moth.bottom, fath.bottom);
  *width = xFath + BarWidth + labelW + 8 - x;
  return out;
}

// Tick spacing in cM that leaves at least 32 px between tick labels.
double tickStep(double scale) {
  // Takes the first step that is wide enough: at 3 px per cM, 10 cM is only 30 px, so the step
  // becomes 20 cM (60 px).
  for (double step : {1.0, 2.0, 5.0, 10.0, 20.0, 25.0, 50.0, 100.0, 200.0, 500.0, 1000.0})
    if (step * scale >= 32) return step;
  return 2000;
}

// The cM axis: a line from y0 down `lengthCm`, ticks with their values.
std::string axisSvg(double x, double y0, double scale, double lengthCm) {
  double step = tickStep(scale);
  // The axis ends on a whole step and has at least one, even for length 0. With a step of 20, a
  // length of 101 cM gives an axis to 120.
  double end = std::max(step, std::ceil(lengthCm / step) * step);
  std::string out = strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x,
                              y0, x, y0 + end * scale, Ink);
  for (double cm = 0; cm <= end + 1e-9; cm += step) {
    double y = y0 + cm * scale;
    out += strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"/>\n", x - 4, y, x,
                     y, Ink);
    out += strPrintf(
        "<text class=\"axis\" x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"end\">%g</text>\n", x - 6,
        y + 3.5, cm);
  }
  out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\" text-anchor=\"middle\">cM</text>\n", x - 18,
                   y0 - 10);
  return out;
}

// Pixel length of the line axisSvg draws. It must round up in the same way, or the legend could
// overlap the end of the axis.
double axisLength(double lengthCm, double scale) {
  double step = tickStep(scale);
  return std::max(step, std::ceil(lengthCm / step) * step) * scale;
}

// The key to the ticks, from (x, y); returns its height.
double legendSvg(double x, double y, bool split, bool bins, std::string *out) {
  struct entry_t {
    const char *colour, *extra, *text;
  };
  // Explains only the tick styles that can occur: the faint one needs a split map, the thick one a
  // bin marker.
  std::vector<entry_t> entries = {{Ink, "", "marker"}};
  if (split)
    entries.push_back({Faint, " stroke-dasharray=\"2,2\" stroke-width=\"1.5\"",
                       "not informative in this parent (placed by its neighbours)"});
  if (bins) entries.push_back({BinInk, " stroke-width=\"3\"", "stands for a bin of co-segregating markers"});
  for (size_t k = 0; k < entries.size(); k++) {
    double yy = y + k * 15;
    *out += strPrintf("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\"%s/>\n", x, yy,
                      x + BarWidth, yy, entries[k].colour, entries[k].extra);
    *out += strPrintf("<text x=\"%.1f\" y=\"%.1f\" font-size=\"10\">%s</text>\n", x + BarWidth + 6, yy + 3.5,
                      entries[k].text);
  }
  return entries.size() * 15;
}

bool anyFlag(const std::vector<char> &flags) {
  return std::any_of(flags.begin(), flags.end(), [](char f) { return f != 0; });
}

std::string svgOpen(double width, double height) {
  return strPrintf(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" viewBox=\"0 0 %.0f "
      "%.0f\" font-family=\"sans-serif\">\n",
      width, height, width, height);
}

// The drawing from its parts: a title above, a legend below, a width that holds them.
std::string assemble(const std::string &title, const std::string &subtitle, const std::string &body,
                     double width, double bottom, bool split, bool bins) {
  std::string legend;
  // The legend is built first because its height goes into the opening svg tag, though its text is
  // added last.
  double legendH = legendSvg(AxisWidth, bottom + 18, split, bins, &legend);
  // Titles are estimated at 8 and 6 px per character. The legend's width is not measured, so the
  // 420 px floor is what leaves room for it on a narrow map.
  width = std::max({width, 12 + displayLength(title) * 8.0, 12 + displayLength(subtitle) * 6.0, 420.0});
  std::string out = svgOpen(width, bottom + 18 + legendH + 4);
  out += strPrintf("<text x=\"4\" y=\"16\" font-size=\"13\" font-weight=\"bold\">%s</text>\n",
                   xmlText(title).c_str());
  out += strPrintf("<text x=\"4\" y=\"30\" font-size=\"10\">%s</text>\n", xmlText(subtitle).c_str());
  return out + body + legend + "</svg>\n";
}

}  // namespace

double commonScale(const std::vector<chartMap_t> &maps) {
  double longest = 0, needed = 0;
  for (const chartMap_t &m : maps) {
    double len = lengthOf(m);
    longest = std::max(longest, len);
    // A group of length 0 is left out, since no scale could spread its names.
    if (len > 0 && m.names.size() > 1) needed = std::max(needed, (m.names.size() - 1) * LineHeight / len);
  }
  double base = longest > 0 ? 500 / longest : 8;
  // The upper limit is 8 unless the 500 px rule alone asks for more. If the longest group has 100
  // cM, base is 5; a 20 cM group with 21 names needs 13, so the result is 8 and that group goes
  // unnamed in the overview. A 25 cM longest group gives 20.
  return std::clamp(std::max(base, needed), 1.0, std::max(base, 8.0));
}

double chartScale(const chartMap_t &map, double common) {
  double len = lengthOf(map);
  if (len <= 0 || map.names.size() < 2) return common;
  // Unlike the common scale this has no upper limit: 21 names on 20 cM give 260 / 20 = 13 px per
  // cM, whatever `common` is.
  return std::max(common, (map.names.size() - 1) * LineHeight / len);
}

std::string overviewSvg(const std::vector<chartMap_t> &maps, double pxPerCm, const std::string &title) {
  double longest = 0;
  bool split = false, bins = false;
  for (const chartMap_t &m : maps) {
    longest = std::max(longest, lengthOf(m));
    split = split || !m.posFath.empty();
    bins = bins || anyFlag(m.binMember);
  }
  double y0 = Top + 14;  // the group names above the parents' names
  std::string body = axisSvg(AxisWidth - 8, y0, pxPerCm, longest);
  // Starts from the axis, which is rounded up to a whole step and may reach below the longest bar.
  double x = AxisWidth, bottom = y0 + axisLength(longest, pxPerCm) + 6;
  bool someUnnamed = false;
  for (const chartMap_t &m : maps) {
    bool labelled = namesFit(m, pxPerCm);
    someUnnamed = someUnnamed || !labelled;
    double width;
    drawn_t col = groupColumn(m, x, y0, pxPerCm, labelled, false, &width);
    // A long group title widens its column, so that it does not run into the next one.
    width = std::max(width, displayLength(m.title) * 8.0 + 8);
    body += strPrintf(
        "<text class=\"group\" x=\"%.1f\" y=\"%.1f\" font-size=\"12\" font-weight=\"bold\" "
        "text-anchor=\"middle\">%s</text>\n",
        x + width / 2, y0 - 26, xmlText(m.title).c_str());
    body += col.svg;
    bottom = std::max(bottom, col.bottom);
    x += width + 12;
  }
  std::string subtitle = strPrintf("positions in cM (Kosambi), %.3g px per cM", pxPerCm);
  if (someUnnamed) subtitle += "; groups too crowded for names here show them in their own chart";
  return assemble(title, subtitle, body, x, bottom, split, bins);
}

std::string mapChartSvg(const chartMap_t &map, double pxPerCm, double common) {
  double y0 = Top;
  double length = lengthOf(map);
  std::string body = axisSvg(AxisWidth - 8, y0, pxPerCm, length);
  double width;
  // Names are requested whether they fit or not, so `pxPerCm` should come from chartScale. At a
  // smaller scale they run on below the bar, and col.bottom makes room for them.
  drawn_t col = groupColumn(map, AxisWidth, y0, pxPerCm, true, true, &width);
  body += col.svg;
  double bottom = std::max(col.bottom, y0 + axisLength(length, pxPerCm) + 6);
  std::string subtitle = strPrintf("positions in cM (Kosambi), %.3g px per cM", pxPerCm);
  // chartScale returns `common` itself when no enlargement is needed, so the tolerance only has to
  // ignore rounding.
  if (std::fabs(pxPerCm - common) > 1e-9)
    subtitle += strPrintf(" (enlarged from the overview's %.3g so that the names fit)", common);
  return assemble(map.title, subtitle, body, AxisWidth + width, bottom, !map.posFath.empty(),
                  anyFlag(map.binMember));
}

}  // namespace qorv::cli
