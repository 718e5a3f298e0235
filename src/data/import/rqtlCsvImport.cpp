// R/qtl's CSV files: a table with the individuals in rows and the markers in
// columns ("csv"), or its transpose ("csvr"). Row 1 names the columns, row 2
// gives each marker's chromosome (empty for the ID and phenotype columns), an
// optional row 3 the positions; then one row per individual.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "data/import/importers.h"

namespace qorv {

namespace {

// The position travels with the text, so that messages still point into the file after transpose
// has moved the cell.
struct cell_t {
  std::string text;
  int line = 0, field = 0;  // where it stands in the file, from 1
};
typedef std::vector<std::vector<cell_t>> table_t;

// The carriage return is stripped too, because the file is opened in binary mode and lines may end
// in CR LF.
std::string trim(const std::string &s) {
  size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Splits a line at commas; double quotes protect commas and "" is a quote.
std::vector<std::string> splitCsv(const std::string &line) {
  std::vector<std::string> fields;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); i++) {
    char c = line[i];
    if (quoted) {
      // Looks one character ahead to tell a doubled quote from a closing one: "a ""b"", c",d
      // splits into the fields a "b", c and d.
      if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
        cur += '"';
        i++;
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      fields.push_back(trim(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last field has no comma after it. Even an empty line gives one field, so a row always has
  // a first cell.
  fields.push_back(trim(cur));
  return fields;
}

bool readTable(const std::string &path, table_t *table) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fprintf(stderr, "Error: cannot open %s for reading\n", path.c_str());
    return false;
  }
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    // Blank lines are left out of the table but still counted in n, so the line numbers match the
    // file.
    if (trim(line).empty()) continue;
    std::vector<std::string> fields = splitCsv(line);
    std::vector<cell_t> row;
    for (size_t j = 0; j < fields.size(); j++) row.push_back({fields[j], n, static_cast<int>(j + 1)});
    table->push_back(row);
  }
  if (in.bad()) {
    fprintf(stderr, "Error: %s: read error\n", path.c_str());
    return false;
  }
  return true;
}

// Has to pass before transpose and before any access by column, since both index every row up to
// the width of the first.
bool rectangular(const std::string &path, const table_t &t) {
  for (const std::vector<cell_t> &row : t) {
    if (row.size() == t[0].size()) continue;
    fprintf(stderr,
            "Error: %s, line %d: expected %zu comma-separated fields (as in the first line), found %zu\n",
            path.c_str(), row[0].line, t[0].size(), row.size());
    return false;
  }
  return true;
}

table_t transpose(const table_t &t) {
  table_t out(t.empty() ? 0 : t[0].size());
  for (size_t j = 0; j < out.size(); j++) {
    for (const std::vector<cell_t> &row : t) out[j].push_back(row[j]);
  }
  return out;
}

// The code character of a genotype cell: A H B D C, '-' missing, 0 unknown.
char codeOf(const csvOptions_t &o, const std::string &cell) {
  // Missing values are tested first, so a text that is also listed as a genotype name counts as
  // missing.
  for (const std::string &m : o.missing) {
    if (cell == m) return '-';
  }
  // The names are matched by position, in the order A H B D C. With the names AA, AB, BB a cell
  // "AB" is the second and becomes 'H'; names beyond the fifth are ignored.
  static const char Codes[] = "AHBDC";
  const std::vector<std::string> defaults = {"A", "H", "B", "D", "C"};
  const std::vector<std::string> &names = o.genotypes.empty() ? defaults : o.genotypes;
  for (size_t k = 0; k < names.size() && k < 5; k++) {
    if (cell == names[k]) return Codes[k];
  }
  return 0;
}

std::string expectedCodes(const csvOptions_t &o, bool backcross) {
  const std::vector<std::string> defaults = {"A", "H", "B", "D", "C"};
  const std::vector<std::string> &names = o.genotypes.empty() ? defaults : o.genotypes;
  std::string list;
  for (size_t k = 0; k < names.size() && k < (backcross ? 2 : 5); k++) list += names[k] + ", ";
  return list + "or a missing value (" + (o.missing.empty() ? "" : o.missing[0]) + ")";
}

// Text after the number makes it fail, so "12.5cM" is not a position. *x is written even when the
// result is false.
bool isNumber(const std::string &s, double *x) {
  char *end = nullptr;
  *x = strtod(s.c_str(), &end);
  return !s.empty() && end && *end == '\0';
}

}  // namespace

// Brings both layouts to individuals in rows, then reads markers, codes and cross in that order.
// Errors in names, positions and genotypes are collected, so the user sees them together before
// the import fails.
bool importRqtlCsv(const std::string &path, bool rotated, const csvOptions_t &o, importData_t *data,
                   importSummary_t *summary) {
  summary->format = rotated ? "csvr" : "csv";
  if (!o.cross.empty() && o.cross != "bc" && o.cross != "f2") {
    fprintf(stderr, "Error: --cross must be bc or f2, not %s\n", o.cross.c_str());
    return false;
  }
  table_t t;
  if (!readTable(path, &t)) return false;
  if (t.size() < 2) {
    fprintf(stderr, "Error: %s: expected a line of column names and a line of chromosomes, found %zu lines\n",
            path.c_str(), t.size());
    return false;
  }
  if (!rectangular(path, t)) return false;
  if (rotated) t = transpose(t);
  const char *rowWord = rotated ? "column" : "line";
  auto where = [&](const cell_t &c) {
    return rotated ? "line " + std::to_string(c.line) + ", column " + std::to_string(c.field)
                   : "line " + std::to_string(c.line) + ", field " + std::to_string(c.field);
  };
  if (!t[1][0].text.empty()) {
    fprintf(stderr, "Error: %s, %s: expected an empty chromosome cell for the ID %s, found %s\n",
            path.c_str(), where(t[1][0]).c_str(), rowWord, t[1][0].text.c_str());
    return false;
  }
  std::vector<size_t> markerCols, phenoCols;
  // A column without a chromosome is taken as a phenotype; its only further use is in recognising
  // the map row.
  for (size_t j = 1; j < t[0].size(); j++) (t[1][j].text.empty() ? phenoCols : markerCols).push_back(j);
  // The map row: a third row whose ID and phenotype cells are all empty.
  bool hasMap = t.size() > 2 && t[2][0].text.empty();
  // An individual with an empty ID but a phenotype value is thus not mistaken for the map row.
  // Without phenotype columns the empty ID alone decides.
  for (size_t j : phenoCols) hasMap = hasMap && t[2][j].text.empty();
  size_t firstInd = hasMap ? 3 : 2;
  bool ok = true;
  std::set<std::string> names;
  for (size_t j : markerCols) {
    importMarker_t m;
    m.name = t[0][j].text;
    m.chrom = t[1][j].text;
    if (m.name.empty() || m.name.find_first_of(" \t\v\f") != std::string::npos) {
      fprintf(stderr, "Error: %s, %s: expected a marker name without white space, found \"%s\"\n",
              path.c_str(), where(t[0][j]).c_str(), m.name.c_str());
      ok = false;
    } else if (!names.insert(m.name).second) {
      fprintf(stderr, "Error: %s, %s: marker name %s is used twice\n", path.c_str(), where(t[0][j]).c_str(),
              m.name.c_str());
      ok = false;
    }
    if (hasMap && !isNumber(t[2][j].text, &m.position)) {
      fprintf(stderr, "Error: %s, %s: expected the position of marker %s, found \"%s\"\n", path.c_str(),
              where(t[2][j]).c_str(), m.name.c_str(), t[2][j].text.c_str());
      ok = false;
    }
    m.hasPosition = hasMap;
    // Added even after an error, so that data->markers[k] keeps matching markerCols[k] in the
    // loops below.
    data->markers.push_back(m);
  }
  for (size_t i = firstInd; i < t.size(); i++) data->individuals.push_back(t[i][0].text);

  // Codes first, then the cross they imply (unless given), then the check.
  bool intercrossCodes = false;
  int bad = 0;
  for (size_t k = 0; k < markerCols.size(); k++) {
    for (size_t i = firstInd; i < t.size(); i++) {
      const cell_t &c = t[i][markerCols[k]];
      char code = codeOf(o, c.text);
      // Every unknown code is counted, but only the first 20 are printed.
      if (code == 0 && ++bad <= 20) {
        fprintf(stderr, "Error: %s, %s (individual %s, marker %s): expected a genotype %s, found \"%s\"\n",
                path.c_str(), where(c).c_str(), t[i][0].text.c_str(), data->markers[k].name.c_str(),
                expectedCodes(o, false).c_str(), c.text.c_str());
      }
      intercrossCodes = intercrossCodes || code == 'B' || code == 'C' || code == 'D';
      // An unknown code is stored as missing to keep the genotypes in step with the individuals;
      // the count in bad makes the import fail later.
      data->markers[k].genotypes.push_back(code ? std::string(1, code) : "-");
    }
  }
  // A file with nothing but A, H and missing values is taken for a backcross.
  std::string cross = o.cross.empty() ? (intercrossCodes ? "f2" : "bc") : o.cross;
  data->population = cross == "bc" ? ImportBackcross : ImportIntercross;
  if (o.cross.empty()) {
    summary->notes.push_back(cross == "bc"
                                 ? "backcross (no B, C or D genotypes; --cross f2 for an intercross)"
                                 : "intercross (B, C or D genotypes found)");
  }
  // Finds B, C and D codes under a requested backcross. A backcross inferred from the codes has
  // none of them.
  if (cross == "bc") {
    for (size_t k = 0; k < markerCols.size(); k++) {
      for (size_t i = firstInd; i < t.size(); i++) {
        const std::string &g = data->markers[k].genotypes[i - firstInd];
        if (obsOfF2Code(ImportBackcross, g[0]) >= 0 || codeOf(o, t[i][markerCols[k]].text) == 0) continue;
        if (++bad <= 20) {
          fprintf(
              stderr,
              "Error: %s, %s (individual %s, marker %s): expected a backcross genotype %s, found \"%s\"\n",
              path.c_str(), where(t[i][markerCols[k]]).c_str(), t[i][0].text.c_str(),
              data->markers[k].name.c_str(), expectedCodes(o, true).c_str(),
              t[i][markerCols[k]].text.c_str());
        }
      }
    }
  }
  // With 23 bad genotypes, 20 have been printed and this line reports the other 3.
  if (bad > 20) fprintf(stderr, "Error: %s: %d more bad genotypes not shown\n", path.c_str(), bad - 20);
  if (!ok || bad > 0) return false;
  summary->read = summary->kept = static_cast<int>(data->markers.size());
  for (const importMarker_t &m : data->markers) summary->records.push_back({m.name, "", "kept", 0, 1, 0});
  return true;
}

}  // namespace qorv
