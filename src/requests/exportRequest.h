// The export request: reads a finished `qorv run` folder (index.html,
// groups.tsv, each group's report.tsv, the data) and renders it as an R/qtl
// CSV with the map, a MapChart-style text file or run.json. Writes nothing
// itself; the caller writes the text.
#pragma once

#include <string>
#include <vector>

namespace qorv {

struct exportMarker_t {
  std::string name;
  double posMoth = 0, posFath = 0;  // cM; the same when the map is not split
  double errorMoth = 0, errorFath = 0;
};

struct exportGroup_t {
  std::string name;                     // "LG<number of the group in groups.tsv>"
  std::vector<exportMarker_t> markers;  // map order
  double logLlhd = 0;
  bool hasLlhd = false;
};

struct runInfo_t {
  std::string dir, dataPath, population;  // population: the data file's header type
  bool outbred = false, split = false;
  double lod = 0;
  bool hasLod = false;
  std::vector<exportGroup_t> groups;
  std::vector<std::string> unlinked;
};

// Reads the run folder; `dataPath` (when not empty) replaces the data file
// named by index.html. False with "Error: " lines naming the file and line.
bool readRunInfo(const std::string &dir, const std::string &dataPath, runInfo_t *info);

// The export of a run in `format` ("rqtl", "mapchart" or "json"); the R/qtl
// CSV reads the genotypes (the phased data of an outbred run). False with
// "Error: " lines.
bool exportRun(const runInfo_t &info, const std::string &format, std::string *text);

}  // namespace qorv
