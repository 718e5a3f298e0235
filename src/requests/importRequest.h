// The import request: reads a VCF/BCF, R/qtl CSV or locus file and returns the
// Qorv data file it makes, the chromosome orders of the source and a summary.
// Writes nothing itself; the caller writes the texts.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "data/import/importers.h"

namespace qorv {

struct importRequest_t {
  std::string path;
  std::string format;  // "vcf", "csv", "csvr", "loc", or "" to tell from the content
  vcfOptions_t vcf;
  csvOptions_t csv;
  double maxDistortion = 0;  // drop markers whose distortion p is below it; 0 drops none
};

struct importResult_t {
  std::string dataText;  // the Qorv data file
  // Order file of each chromosome: file name (chromosome made safe, ".txt") and text.
  std::vector<std::pair<std::string, std::string>> orderFiles;
  importSummary_t summary;
};

// False, with "Error: " lines, when the file cannot be read as the format, the
// options do not fit it, or no marker is left.
bool runImport(const importRequest_t &request, importResult_t *result);

}  // namespace qorv
