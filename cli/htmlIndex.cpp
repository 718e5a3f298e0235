#include "htmlIndex.h"

#include "cliCommon.h"
#include "mapping.h"
#include "svgWriters.h"

namespace qorv::cli {

namespace {

const char *const Style =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "table{border-collapse:collapse;margin:0.5em 0}"
    "td,th{border:1px solid #bbb;padding:2px 8px;text-align:left}"
    "th{background:#eef2f6}"
    "td.num{text-align:right}"
    ".drawings{display:flex;flex-wrap:wrap;gap:2em;align-items:flex-start}";

std::string cell(const std::string &text, bool number = false) {
  return std::string(number ? "<td class=\"num\">" : "<td>") + text + "</td>";
}

std::string link(const std::string &href, const std::string &text) {
  return "<a href=\"" + xmlText(href) + "\">" + xmlText(text) + "</a>";
}

double lengthOf(const std::vector<prob_t> &dists) { return positionsOf(dists).back(); }

std::string summaryTable(const indexPage_t &page) {
  std::string out = "<table>\n";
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
  row("Tables", link("pairs.tsv", "pairs.tsv") + " (all pairs), " + link("groups.tsv", "groups.tsv"));
  return out + "</table>\n";
}

std::string groupsTable(const indexPage_t &page) {
  std::string out = "<table>\n<tr><th>group</th><th>markers</th>";
  out += page.split ? "<th>length mother (cM)</th><th>length father (cM)</th>" : "<th>length (cM)</th>";
  out += "<th>log10 likelihood</th><th>files</th></tr>\n";
  for (const indexGroup_t &g : page.groups) {
    std::string dir = g.name + "/";
    out += "<tr>" + cell("<a href=\"#" + g.name + "\">" + g.name + "</a>");
    out += cell(strPrintf("%zu", g.map.order.size()), true);
    out += cell(strPrintf("%.1f", lengthOf(g.map.distsMoth)), true);
    if (page.split) out += cell(strPrintf("%.1f", lengthOf(g.map.distsFath)), true);
    out += cell(strPrintf("%.3f", g.map.logLlhd), true);
    out += cell(link(dir + "report.tsv", "report") + " " + link(dir + "order.txt", "order") + " " +
                link(dir + "pairs.tsv", "pairs") + " " + link(dir + "map.svg", "chart") + " " +
                link(dir + "rf.svg", "heatmap"));
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

std::string markerTable(const indexGroup_t &g, bool split) {
  std::vector<double> moth = positionsOf(g.map.distsMoth), fath = positionsOf(g.map.distsFath);
  std::string out = "<table>\n<tr><th>#</th><th>marker</th>";
  out += split ? "<th>cM mother</th><th>cM father</th><th>error mother</th><th>error father</th>"
               : "<th>cM</th><th>error</th>";
  out += "</tr>\n";
  for (size_t i = 0; i < g.map.order.size(); i++) {
    out += "<tr>" + cell(strPrintf("%zu", i + 1), true) + cell(xmlText(g.map.order[i]));
    out += cell(strPrintf("%.1f", i < moth.size() ? moth[i] : 0.0), true);
    if (split) out += cell(strPrintf("%.1f", i < fath.size() ? fath[i] : 0.0), true);
    out += cell(strPrintf("%.4f", i < g.map.errorsMoth.size() ? g.map.errorsMoth[i] : 0.0), true);
    if (split) out += cell(strPrintf("%.4f", i < g.map.errorsFath.size() ? g.map.errorsFath[i] : 0.0), true);
    out += "</tr>\n";
  }
  return out + "</table>\n";
}

}  // namespace

std::string indexHtml(const indexPage_t &page) {
  std::string out =
      "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
      "<meta charset=\"utf-8\"/>\n<title>qorv: " +
      xmlText(page.dataPath) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
  out += "<h1>Linkage map of " + xmlText(page.dataPath) + "</h1>\n";
  out += summaryTable(page);
  out += "<h2>Linkage groups</h2>\n";
  out += page.groups.empty() ? "<p>No two markers reach the LOD threshold.</p>\n" : groupsTable(page);
  for (const indexGroup_t &g : page.groups) {
    out += "<h2 id=\"" + g.name + "\">" + g.name + "</h2>\n";
    out += "<div class=\"drawings\">\n<div>\n" + g.chartSvg + "</div>\n<div>\n" + g.heatmapSvg +
           "</div>\n</div>\n";
    out += markerTable(g, page.split);
  }
  out += "<h2>All markers</h2>\n<p>Groups in map order, then the unlinked markers.</p>\n";
  out += page.overallHeatmapSvg;
  if (!page.unlinked.empty()) {
    out += "<h2>Unlinked markers</h2>\n<p>";
    for (size_t i = 0; i < page.unlinked.size(); i++) out += (i ? ", " : "") + xmlText(page.unlinked[i]);
    out += "</p>\n";
  }
  out += "<p>Written by qorv run. Positions are Kosambi centimorgans.</p>\n</body>\n</html>\n";
  return out;
}

}  // namespace qorv::cli
