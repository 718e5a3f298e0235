/*
 * Builds one HTML page, as a string in memory, that presents the linkage maps of a run. indexHtml
 * writes the skeleton and asks the helpers for the pieces: contents list, summary, reading guide,
 * table of groups and, for each group, a table of its markers. The helpers only read the page
 * record and return text, so they share no state. Links inside the page work by matching ids
 * between the helpers and indexHtml, while links to files are relative to the page. Drawings
 * arrive as finished SVG text and are embedded as they are.
 */
#include "htmlIndex.h"

#include <algorithm>

#include "cliCommon.h"
#include "linkedPairs.h"
#include "mapping.h"
#include "qorv/version.h"
#include "svgWriters.h"

namespace qorv::cli {

namespace {

// Goes into the page's own style element, so the page needs no separate stylesheet. The class
// names must match those written below: num by cell, drawings and scroll by indexHtml. The scroll
// class gives a wide drawing its own scrollbar instead of widening the page.
const char *const Style =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0}"
    "td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}"
    "th{background:#eef2f6}"
    "td.num{text-align:right}"
    ".drawings{display:flex;flex-wrap:wrap;gap:2em;align-items:flex-start}"
    ".scroll{overflow-x:auto;max-width:100%}"
    "nav ul{columns:4 12em;margin:0.3em 0}"
    "dt{font-weight:bold;margin-top:0.4em}dd{margin-left:1.5em}";

// The text goes in as markup, which lets groupsTable pass links; plain text from the data has to
// go through xmlText first.
std::string cell(const std::string &text, bool number = false) {
  return std::string(number ? "<td class=\"num\">" : "<td>") + text + "</td>";
}

// Escapes both arguments itself, so callers pass raw text; an ampersand escaped beforehand would
// be escaped a second time.
std::string link(const std::string &href, const std::string &text) {
  return "<a href=\"" + xmlText(href) + "\">" + xmlText(text) + "</a>";
}

// Positions add up along the map, so the last one is its length. positionsOf must return at least
// one entry here, since back() on an empty vector is undefined.
double lengthOf(const std::vector<prob_t> &dists) { return positionsOf(dists).back(); }

std::string summaryTable(const indexPage_t &page) {
  std::string out = "<table>\n";
  // Inserts key and value as markup, so text from the data is passed through xmlText or link
  // before it gets here.
  auto row = [&out](const std::string &key, const std::string &value) {
    out += "<tr><th>" + key + "</th><td>" + value + "</td></tr>\n";
  };
  row("Data file", xmlText(page.dataPath));
  row("Population", xmlText(page.population));
  row("Individuals", strPrintf("%d", page.numInds));
  row("Markers", strPrintf("%d", page.numMarks));
  row("Linkage groups", strPrintf("%zu (LOD threshold %g)", page.groups.size(), page.lod));
  row("Unlinked markers", strPrintf("%zu", page.unlinked.size()));
  row("Maps",
      page.split ? "maternal and paternal fractions apart (split)" : "one set of fractions for both parents");
  if (page.outbred)
    row("Phases", link("phases.txt", "phases.txt") + ", phased data " + link("phased.txt", "phased.txt"));
  // The note switches only above AllPairsMaxMarks: at exactly that many markers it still says all
  // pairs. It describes a table written elsewhere, so the two must follow the same limit.
  row("Tables", link("pairs.tsv", "pairs.tsv") +
                    (page.numMarks > AllPairsMaxMarks ? strPrintf(" (pairs with LOD at least %g)", page.lod)
                                                      : std::string(" (all pairs)")) +
                    ", " + link("groups.tsv", "groups.tsv"));
  row("Drawings", link("overview.svg", "overview.svg") + ", " + link("rf.svg", "rf.svg") + " (all markers)");
  row("Settings",
      strPrintf("LOD threshold %g, recombination fractions up to %g; random proposals of the order "
                "improvement seeded with %u (also in run.tsv); maps fitted until an EM step gains less than "
                "1e-6 log10; the same at any thread count",
                page.lod, page.maxRf, page.seed));
  row("Written by", "qorv " + xmlText(QORV_VERSION));
  return out + "</table>\n";
}

// Heading cells and row cells are added under the same conditions, split and methods, so a new
// column has to be added in both places or the table shifts.
std::string groupsTable(const indexPage_t &page) {
  std::string out = "<table>\n<tr><th>group</th><th>markers</th>";
  out += page.split ? "<th>length mother (cM)</th><th>length father (cM)</th>" : "<th>length (cM)</th>";
  // One group with a method is enough to bring in the column; groups without one then get an empty
  // cell, which keeps the columns aligned.
  bool methods = std::any_of(page.groups.begin(), page.groups.end(),
                             [](const indexGroup_t &g) { return !g.method.empty(); });
  out +=
      std::string("<th>log10 likelihood</th>") + (methods ? "<th>method</th>" : "") + "<th>files</th></tr>\n";
  for (const indexGroup_t &g : page.groups) {
    std::string dir = g.name + "/";
    out += "<tr>" + cell("<a href=\"#" + g.name + "\">" + g.name + "</a>");
    out += cell(strPrintf("%zu", g.map.order.size()), true);
    out += cell(strPrintf("%.1f", lengthOf(g.map.distsMoth)), true);
    if (page.split) out += cell(strPrintf("%.1f", lengthOf(g.map.distsFath)), true);
    out += cell(strPrintf("%.3f", g.map.logLlhd), true);
    if (methods) out += cell(xmlText(g.method));
    // The bins link is decided for each group by its own method, unlike the method column, which
    // is decided once for the whole table.
    out += cell(link(dir + "report.tsv", "report") + " " + link(dir + "order.txt", "order") + " " +
                link(dir + "pairs.tsv", "pairs") + " " + link(dir + "map.svg", "chart") + " " +
                link(dir + "rf.svg", "heatmap") +
                (g.method.empty() ? "" : " " + link(dir + "bins.tsv", "bins")));
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

// In which parents a marker of a split map segregates.
std::string informativeIn(const chartMap_t &chart, size_t i) {
  // An index beyond either list gives an empty cell rather than a read past the end. Otherwise
  // flags 1 and 0 give "mother", and 0 and 0 give "neither".
  if (i >= chart.informMoth.size() || i >= chart.informFath.size()) return "";
  bool moth = chart.informMoth[i] != 0, fath = chart.informFath[i] != 0;
  return moth && fath ? "both" : moth ? "mother" : fath ? "father" : "neither";
}

// Without split the single cM and error columns come from the maternal vectors, which then hold
// the values for both parents; the paternal ones are not shown.
std::string markerTable(const indexGroup_t &g, bool split) {
  std::vector<double> moth = positionsOf(g.map.distsMoth), fath = positionsOf(g.map.distsFath);
  bool informs = split && !g.chart.informMoth.empty();
  // The bin column appears only if at least one marker is flagged, so a map without bin members
  // has no empty column.
  bool bins = std::any_of(g.chart.binMember.begin(), g.chart.binMember.end(), [](char f) { return f != 0; });
  std::string out = "<table>\n<tr><th>#</th><th>marker</th>";
  if (informs) out += "<th>informative in</th>";
  if (bins) out += "<th>bin</th>";
  out += split ? "<th>cM mother</th><th>cM father</th><th>error mother</th><th>error father</th>"
               : "<th>cM</th><th>error</th>";
  out += "</tr>\n";
  for (size_t i = 0; i < g.map.order.size(); i++) {
    out += "<tr>" + cell(strPrintf("%zu", i + 1), true) + cell(xmlText(g.map.order[i]));
    if (informs) out += cell(informativeIn(g.chart, i));
    if (bins) out += cell(i < g.chart.binMember.size() && g.chart.binMember[i] ? "yes" : "");
    // Each lookup is checked against its own vector, because the vectors may be shorter than the
    // order; a missing position or error is printed as 0.
    out += cell(strPrintf("%.1f", i < moth.size() ? moth[i] : 0.0), true);
    if (split) out += cell(strPrintf("%.1f", i < fath.size() ? fath[i] : 0.0), true);
    out += cell(strPrintf("%.4f", i < g.map.errorsMoth.size() ? g.map.errorsMoth[i] : 0.0), true);
    if (split) out += cell(strPrintf("%.4f", i < g.map.errorsFath.size() ? g.map.errorsFath[i] : 0.0), true);
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

// The ids must match the id attributes that howToRead and indexHtml write. A group's name serves
// as its id, so group names must differ from each other and from the fixed ids such as "all" or
// "groups".
std::string contents(const indexPage_t &page) {
  std::string out = "<nav>\n<h2>Contents</h2>\n<ul>\n";
  auto item = [&out](const std::string &id, const std::string &text) {
    out += "<li><a href=\"#" + id + "\">" + xmlText(text) + "</a></li>\n";
  };
  item("summary", "Summary");
  item("reading", "How to read this page");
  if (!page.groups.empty()) item("overview", "Overview of the groups");
  item("groups", "Linkage groups");
  for (const indexGroup_t &g : page.groups) item(g.name, g.name);
  item("all", "All markers");
  if (!page.unlinked.empty()) item("unlinked", "Unlinked markers");
  return out + "</ul>\n</nav>\n";
}

std::string howToRead(const indexPage_t &page) {
  std::string out = "<h2 id=\"reading\">How to read this page</h2>\n<dl>\n";
  auto entry = [&out](const std::string &term, const std::string &text) {
    out += "<dt>" + term + "</dt><dd>" + text + "</dd>\n";
  };
  // The two escaped bytes are the Greek letter theta in UTF-8, the charset the page declares. A
  // hex escape takes in every hex digit that follows it, so a digit or a letter from a to f
  // directly after it would need a new string literal.
  entry("\xCE\xB8 (recombination fraction)",
        "The share of gametes in which a crossover separates two markers: 0 for markers that always travel "
        "together, 0.5 for unlinked ones.");
  entry("LOD",
        "How much better the data fit linkage at the estimated \xCE\xB8 than no linkage, as a base-10 "
        "log of the likelihood ratio. A LOD of 3 means odds of 1000 to 1; two markers join a group "
        "when their LOD reaches the threshold of this run.");
  entry("cM (Kosambi)",
        "Map distance in centimorgans, from the recombination fractions between neighbouring "
        "markers through Kosambi's mapping function, which allows for interference. Positions add "
        "up from the first marker of a group.");
  entry("error",
        "The estimated rate of genotyping errors at a marker (0 to 1); high values point to markers "
        "whose calls disagree with their neighbours, often badly typed or misplaced markers.");
  entry("log10 likelihood",
        "The base-10 logarithm of the probability of the data under the map (order, "
        "distances, error rates). Only maps of the same markers can be compared: the higher, "
        "the better; a difference of 1 is a factor of 10.");
  if (page.split)
    entry("mother and father",
          "In an outbred family the two parents recombine apart, so each group has a "
          "maternal and a paternal map. A marker that does not segregate in a parent has "
          "no information about that parent's map: its tick there is grey and dashed.");
  // The LOD of 3 is fixed text, apart from the run's threshold: a run with a threshold of 5 still
  // reads 3 here. It has to be kept in step with the way the heatmaps are coloured.
  entry("heatmaps",
        "Above the diagonal \xCE\xB8 (dark: tightly linked), coloured only where the LOD reaches 3 "
        "and faded below; below the diagonal the LOD (dark: strong evidence). Grey: unknown, no "
        "individual is informative for the pair.");
  return out + "</dl>\n";
}

}  // namespace

// Sections are appended in reading order, the same order in which contents lists them. Text from
// the data is escaped on the way in, whereas the SVG strings are not, since escaping would show
// their source instead of the drawing.
std::string indexHtml(const indexPage_t &page) {
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>qorv: " +
      xmlText(page.dataPath) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
  out += "<h1>Linkage map of " + xmlText(page.dataPath) + "</h1>\n";
  out += contents(page);
  out += "<h2 id=\"summary\">Summary</h2>\n" + summaryTable(page);
  out += howToRead(page);
  if (!page.overviewSvg.empty())
    out += "<h2 id=\"overview\">Overview of the groups</h2>\n<div class=\"scroll\">\n" + page.overviewSvg +
           "</div>\n";
  out += "<h2 id=\"groups\">Linkage groups</h2>\n";
  // With no groups a sentence takes the place of the table and the loop below adds nothing. The
  // heading is written either way, so the contents entry for this section keeps its target.
  out += page.groups.empty() ? "<p>No two markers reach the LOD threshold.</p>\n" : groupsTable(page);
  for (const indexGroup_t &g : page.groups) {
    out += "<h2 id=\"" + g.name + "\">" + g.name + "</h2>\n";
    out += "<div class=\"drawings\">\n<div class=\"scroll\">\n" + g.chartSvg +
           "</div>\n<div class=\"scroll\">\n" + g.heatmapSvg + "</div>\n</div>\n";
    out += markerTable(g, page.split);
  }
  out += "<h2 id=\"all\">All markers</h2>\n<p>Groups in map order, then the unlinked markers.</p>\n";
  out += "<div class=\"scroll\">\n" + page.overallHeatmapSvg + "</div>\n";
  if (!page.unlinked.empty()) {
    out += "<h2 id=\"unlinked\">Unlinked markers</h2>\n<p>";
    // The separator goes before every name but the first, so the list neither starts nor ends with
    // a comma.
    for (size_t i = 0; i < page.unlinked.size(); i++) out += (i ? ", " : "") + xmlText(page.unlinked[i]);
    out += "</p>\n";
  }
  // This paragraph has no heading, id or contents entry of its own, and it appears whether or not
  // the unlinked section was written.
  if (!page.uninformative.empty()) {
    out += "<p>Without an informative observation (every pair with them unknown, NA in pairs.tsv): ";
    for (size_t i = 0; i < page.uninformative.size(); i++)
      out += (i ? ", " : "") + xmlText(page.uninformative[i]);
    out += "</p>\n";
  }
  out += "<p>Written by qorv " + xmlText(QORV_VERSION) +
         " run. Positions are Kosambi centimorgans.</p>\n</body>\n</html>\n";
  return out;
}

}  // namespace qorv::cli
