/*
 * Loads a finished run folder into one runInfo_t and renders it as text in one of three formats.
 * readRunInfo has to run first: it takes settings from run.tsv and group membership from
 * groups.tsv, then positions and error rates from the report.tsv of the mapped groups and
 * likelihoods from index.html. exportRun then picks a renderer. MapChart and JSON text come from
 * the runInfo_t alone, while the R/qtl CSV goes back to the genotype file. Failures print to
 * stderr and return false, and the output may then be partly filled.
 */
#include "requests/exportRequest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "qorv/version.h"
#include "requests/pedRequests.h"

namespace qorv {

namespace {

bool readText(const std::string &path, std::string *text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "Error: cannot open %s for reading (expected a file of a finished qorv run)\n",
            path.c_str());
    return false;
  }
  std::ostringstream s;
  // Streaming an empty file sets the fail state of s, but s.str() is still "", so an empty file
  // reads successfully as empty text.
  s << in.rdbuf();
  *text = s.str();
  return true;
}

// Carriage returns count as white space, so files with CRLF line ends parse like the others. A
// string of nothing but white space gives "", since b is then npos and must not reach substr.
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The cell after the header cell `th` of the summary table, or "".
bool parseNumber(const std::string &s, double *x) {
  // strtod stops at the first character it cannot use, so requiring *end to be the terminator
  // refuses trailing text: "12.5 " passes after trimming, "12 cM" does not. *x is overwritten even
  // when the parse fails.
  char *end = nullptr;
  std::string t = trim(s);
  *x = strtod(t.c_str(), &end);
  return !t.empty() && *end == '\0';
}

// The log10 likelihood of the group: the last numeric cell of its row.
bool groupLlhd(const std::string &html, const std::string &name, double *llhd) {
  // The key holds the link and the closing tag of the name cell, so looking for LG1 cannot match
  // the row of LG10.
  std::string key = "<tr><td><a href=\"#" + name + "\">" + name + "</a></td>";
  size_t at = html.find(key);
  if (at == std::string::npos) return false;
  size_t end = html.find("</tr>", at);
  std::string row = html.substr(at, end - at), cell = "<td class=\"num\">";
  bool found = false;
  // Each num cell overwrites both found and *llhd, so the last one in the row decides the value
  // and the result.
  for (size_t p = row.find(cell); p != std::string::npos; p = row.find(cell, p + 1)) {
    size_t q = row.find("</td>", p);
    found = parseNumber(row.substr(p + cell.size(), q - p - cell.size()), llhd);
  }
  return found;
}

// Empty cells in the middle are kept, so column numbers stay true: "a", tab, tab, "b" gives three
// cells. An empty cell after a final tab is not reported by getline, so such a row comes out one
// cell short.
std::vector<std::string> splitTabs(const std::string &line) {
  std::vector<std::string> cells;
  std::stringstream s(line);
  std::string c;
  while (std::getline(s, c, '\t')) cells.push_back(trim(c));
  return cells;
}

// Appends the markers of one report to g in file order, which is the map order. The header alone
// decides the layout: two position columns mean separate maps for the parents, one means a shared
// map.
bool readReport(const std::string &path, exportGroup_t *g, bool *split) {
  std::string text;
  if (!readText(path, &text)) return false;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  std::vector<std::string> head = splitTabs(line);
  *split = head.size() > 2 && head[1] == "pos m" && head[2] == "pos f";
  if (!*split && !(head.size() > 1 && head[1] == "pos")) {
    fprintf(stderr, "Error: %s, line 1: expected the map report header (name, pos, ...)\n", path.c_str());
    return false;
  }
  // n is the line number for messages. It starts at 2 because the header is already consumed, and
  // it also counts blank lines.
  for (int n = 2; std::getline(in, line); n++) {
    if (trim(line).empty()) continue;
    std::vector<std::string> c = splitTabs(line);
    exportMarker_t m;
    // The minimum sizes follow from the highest index read below: c[6] in the split layout, c[3]
    // in the other. This check must come before any cell past c[0] is used.
    bool ok = c.size() >= (*split ? 7u : 4u) && !c[0].empty();
    if (ok) {
      m.name = c[0];
      if (*split) {
        ok = parseNumber(c[1], &m.posMoth) && parseNumber(c[2], &m.posFath) &&
             parseNumber(c[5], &m.errorMoth) && parseNumber(c[6], &m.errorFath);
      } else {
        ok = parseNumber(c[1], &m.posMoth) && parseNumber(c[3], &m.errorMoth);
        // With one map the father's values copy the mother's, so code that reads either parent
        // gets the same numbers.
        m.posFath = m.posMoth;
        m.errorFath = m.errorMoth;
      }
    }
    if (!ok) {
      fprintf(stderr, "Error: %s, line %d: expected a marker name, positions and error rates\n", path.c_str(),
              n);
      return false;
    }
    g->markers.push_back(m);
  }
  return true;
}

bool fileExists(const std::string &path) { return std::ifstream(path).good(); }

std::string headerType(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  // 10 is the length of "data type " with its final space. A file that cannot be opened leaves
  // line empty and gives "", the same as a first line without that prefix.
  return line.rfind("data type ", 0) == 0 ? trim(line.substr(10)) : "";
}

std::string jsonString(const std::string &s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string fmt(double x, int digits) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.*f", digits, x);
  return buf;
}

// %.15g drops trailing zeros, so 3.0 prints as 3 and 0.1 as 0.1, unlike fmt, which writes a fixed
// number of decimals.
std::string shortest(double x) {
  char buf[64];
  snprintf(buf, sizeof buf, "%.15g", x);
  return buf;
}

// The chromosome of a group in the R/qtl file: its number.
std::string chromOf(const exportGroup_t &g) { return g.name.rfind("LG", 0) == 0 ? g.name.substr(2) : g.name; }

// R/qtl's genotype code of an observation. F2: the smallest of A, H, B, D, C,
// missing whose states hold the observation. Outbred: R/qtl's phase-known
// four-way codes, one for every set of states (mother AB, father CD).
std::string rqtlCode(int population, int obs) {
  // obs is a bit set over four states, and the table is indexed by the set itself. State bit 4
  // alone gives "3", and bits 1 and 4 together (5) give "5". The empty set and the full set both
  // say nothing and give "-".
  if (population == 2) {
    static const char *const FourWay[16] = {"-", "1", "2", "7",  "3", "5",  "10", "14",
                                            "4", "9", "6", "13", "8", "12", "11", "-"};
    return FourWay[obs & 15];
  }
  // In a backcross, observations within bits 1 and 4 are A and those within bits 2 and 8 are H. A
  // set that mixes the two pairs, such as 3, is missing.
  if (population == 0) return (obs & 10) == 0 && obs ? "A" : (obs & 5) == 0 && obs ? "H" : "-";
  // The order of the table matters, because the first set that contains obs wins. obs 6 fits H, D
  // and C and must give H; obs 3 fits only D (7). obs 9 and 15 fit none and fall through to "-".
  static const std::pair<int, const char *> Codes[] = {{1, "A"}, {6, "H"}, {8, "B"}, {7, "D"}, {14, "C"}};
  for (const auto &c : Codes) {
    if (obs && (obs & ~c.first) == 0) return c.second;
  }
  return "-";
}

struct pedRelease_t {
  void operator()(pedigree_t *p) const { releasePedigree(p); }
};

bool rqtlCsv(const runInfo_t &info, std::string *text) {
  std::string path = info.outbred ? info.dir + "/phased.txt" : info.dataPath;
  if (path.empty() || !fileExists(path)) {
    fprintf(stderr, "Error: cannot find the data file %s of the run %s (give it with --data)\n", path.c_str(),
            info.dir.c_str());
    return false;
  }
  // The deleter releases the pedigree on every return below, including the one for an unknown
  // marker.
  std::unique_ptr<pedigree_t, pedRelease_t> ped(readPedigree(path.c_str()));
  if (!ped) return false;
  std::string type = headerType(path);
  // These are the population codes rqtlCode expects: 2 outbred, 0 backcross, 1 for any other
  // header type.
  int population = info.outbred ? 2 : type.find("backcross") != std::string::npos ? 0 : 1;
  std::map<std::string, int> index;
  // Walking backwards lets the lowest index overwrite the others, so a repeated marker name refers
  // to its first occurrence.
  for (int i = ped->numMarks - 1; i >= 0; i--) index[ped->markers[i].name] = i;
  std::vector<int> cols;
  // The three header rows grow side by side with cols, one entry per marker, so they stay aligned
  // with the genotype columns. The id column has empty chromosome and position cells, which is how
  // R/qtl tells a phenotype from a marker.
  std::string names = "id", chroms = "", positions = "";
  for (const exportGroup_t &g : info.groups) {
    for (const exportMarker_t &m : g.markers) {
      if (!index.count(m.name)) {
        fprintf(stderr, "Error: %s has no marker %s of group %s (expected the data of the run)\n",
                path.c_str(), m.name.c_str(), g.name.c_str());
        return false;
      }
      cols.push_back(index[m.name]);
      names += "," + m.name;
      chroms += "," + chromOf(g);
      // R/qtl reads one map: an outbred run's is the mean of the parents' maps.
      positions += "," + fmt(info.split ? (m.posMoth + m.posFath) / 2 : m.posMoth, 1);
    }
  }
  *text = names + "\n" + chroms + "\n" + positions + "\n";
  // Genotypes are stored by marker and then individual, so each row picks entry j from the chosen
  // markers. Individuals get their number in the file, from 1, as id.
  for (int j = 0; j < ped->numInds; j++) {
    std::string row = std::to_string(j + 1);
    for (int k : cols) row += "," + rqtlCode(population, ped->markers[k].obs[j]);
    *text += row + "\n";
  }
  return true;
}

std::string mapChart(const runInfo_t &info) {
  std::string text = "; linkage map of the qorv run " + info.dir + ", positions in cM (Kosambi)\n";
  for (const exportGroup_t &g : info.groups) {
    // A split map gives two blocks for each group, such as LG1_mother and LG1_father. Otherwise
    // one pass writes the shared positions under the plain name.
    for (int parent = 0; parent < (info.split ? 2 : 1); parent++) {
      text += "\ngroup " + g.name + (info.split ? (parent == 0 ? "_mother" : "_father") : "") + "\n";
      for (const exportMarker_t &m : g.markers)
        text += m.name + " " + fmt(parent == 0 ? m.posMoth : m.posFath, 1) + "\n";
    }
  }
  return text;
}

std::string runJson(const runInfo_t &info) {
  std::string t = "{\n  \"program\": \"qorv\",\n  \"version\": " + jsonString(QORV_VERSION) + ",\n";
  t += "  \"runDir\": " + jsonString(info.dir) + ",\n  \"data\": " + jsonString(info.dataPath) + ",\n";
  t += "  \"population\": " + jsonString(info.population) + ",\n";
  t += "  \"settings\": {" + (info.hasLod ? "\"lod\": " + shortest(info.lod) + ", " : std::string()) +
       "\"split\": " + (info.split ? "true" : "false") + "},\n";
  t += "  \"groups\": [";
  for (size_t k = 0; k < info.groups.size(); k++) {
    const exportGroup_t &g = info.groups[k];
    // Wrapping the literal in std::string makes the + that follows a string concatenation, not
    // pointer arithmetic. The comma goes before every element except the first, as JSON allows
    // none at the end.
    t += std::string(k ? "," : "") + "\n    {\"name\": " + jsonString(g.name) +
         ", \"log10Likelihood\": " + (g.hasLlhd ? fmt(g.logLlhd, 3) : "null") + ",\n     \"markers\": [";
    for (size_t i = 0; i < g.markers.size(); i++) {
      const exportMarker_t &m = g.markers[i];
      t += std::string(i ? "," : "") + "\n      {\"name\": " + jsonString(m.name);
      if (info.split) {
        t += ", \"positionMother\": " + fmt(m.posMoth, 1) + ", \"positionFather\": " + fmt(m.posFath, 1) +
             ", \"errorMother\": " + fmt(m.errorMoth, 4) + ", \"errorFather\": " + fmt(m.errorFath, 4) + "}";
      } else {
        t += ", \"position\": " + fmt(m.posMoth, 1) + ", \"error\": " + fmt(m.errorMoth, 4) + "}";
      }
    }
    t += "]}";
  }
  t += "\n  ],\n  \"unlinked\": [";
  for (size_t i = 0; i < info.unlinked.size(); i++) t += (i ? ", " : "") + jsonString(info.unlinked[i]);
  return t + "]\n}\n";
}

}  // namespace

namespace {

// The key<TAB>value lines of a run's run.tsv.
std::map<std::string, std::string> runSettings(const std::string &text) {
  std::map<std::string, std::string> settings;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t tab = line.find('\t');
    // The line is cut at the first tab only, so a value may itself hold tabs. A repeated key keeps
    // its last value, and lines without a tab are skipped.
    if (tab != std::string::npos) settings[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return settings;
}

}  // namespace

bool readRunInfo(const std::string &dir, const std::string &dataPath, runInfo_t *info) {
  info->dir = dir;
  std::string html, groups, run;
  if (!readText(dir + "/run.tsv", &run) || !readText(dir + "/groups.tsv", &groups)) return false;
  std::map<std::string, std::string> settings = runSettings(run);
  // The page holds the likelihoods of the groups; without it they are unknown.
  if (fileExists(dir + "/index.html") && !readText(dir + "/index.html", &html)) return false;
  info->dataPath = dataPath.empty() ? settings["data"] : dataPath;
  info->outbred = fileExists(dir + "/phased.txt");
  // The count test comes first so that a missing lod is not looked up. A lod that is not a number
  // leaves hasLod false, and the JSON then omits it.
  info->hasLod = settings.count("lod") && parseNumber(settings["lod"], &info->lod);
  std::istringstream in(groups);
  std::string line;
  std::getline(in, line);
  if (splitTabs(line) != std::vector<std::string>{"group", "marker"}) {
    fprintf(stderr, "Error: %s/groups.tsv, line 1: expected the header group, marker\n", dir.c_str());
    return false;
  }
  // The map sorts its keys as text, which would put "10" before "2", so the file's own order is
  // kept separately.
  std::vector<std::string> order;  // group numbers as they come
  std::map<std::string, std::vector<std::string>> members;
  for (int n = 2; std::getline(in, line); n++) {
    if (trim(line).empty()) continue;
    std::vector<std::string> c = splitTabs(line);
    if (c.size() != 2 || c[0].empty() || c[1].empty()) {
      fprintf(stderr, "Error: %s/groups.tsv, line %d: expected a group number and a marker name\n",
              dir.c_str(), n);
      return false;
    }
    if (!members.count(c[0]) && c[0] != "unlinked") order.push_back(c[0]);
    members[c[0]].push_back(c[1]);
  }
  info->unlinked = members["unlinked"];
  for (const std::string &g : order) {
    exportGroup_t group;
    group.name = "LG" + g;
    std::string report = dir + "/" + group.name + "/report.tsv";
    // A group of one marker, or one without a report, has no map to export. Its markers join the
    // unlinked ones, so they still appear in the JSON.
    if (members[g].size() < 2 || !fileExists(report)) {
      info->unlinked.insert(info->unlinked.end(), members[g].begin(), members[g].end());
      continue;
    }
    if (!readReport(report, &group, &info->split)) return false;
    // Without index.html, html is empty and the search fails, so the likelihood is written as
    // null.
    group.hasLlhd = groupLlhd(html, group.name, &group.logLlhd);
    info->groups.push_back(group);
  }
  // This needs dataPath and outbred settled above. A data file that cannot be opened gives an
  // empty population and no error here, since only the R/qtl export needs the genotypes.
  info->population = info->outbred ? "outbred" : headerType(info->dataPath);
  return true;
}

bool exportRun(const runInfo_t &info, const std::string &format, std::string *text) {
  if (format == "rqtl") return rqtlCsv(info, text);
  if (format == "mapchart") {
    *text = mapChart(info);
  } else if (format == "json") {
    *text = runJson(info);
  } else {
    fprintf(stderr, "Error: unknown export format %s (expected rqtl, mapchart or json)\n", format.c_str());
    return false;
  }
  return true;
}

}  // namespace qorv
