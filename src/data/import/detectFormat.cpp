// The format of an import file, told from its first bytes: htslib recognises
// VCF and BCF (compressed or not); text files are told by their first line.
#include <htslib/hts.h>

#include <cstdio>
#include <fstream>

#include "data/import/importers.h"

namespace qorv {

std::string detectImportFormat(const std::string &path) {
  hts_set_log_level(HTS_LOG_OFF);
  htsFile *fp = hts_open(path.c_str(), "r");
  if (!fp) {
    fprintf(stderr, "Error: cannot open %s for reading\n", path.c_str());
    return "";
  }
  enum htsExactFormat format = hts_get_format(fp)->format;
  hts_close(fp);
  if (format == vcf || format == bcf) return "vcf";
  std::ifstream in(path, std::ios::binary);
  std::string line;
  for (int n = 1; std::getline(in, line); n++) {
    std::string text = line.substr(0, line.find(';'));
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    if (text.rfind("data type ", 0) == 0) {
      fprintf(stderr, "Error: %s, line %d: this is a Qorv data file already (expected a file to import)\n",
              path.c_str(), n);
      return "";
    }
    size_t eq = text.find('=');
    if (eq != std::string::npos && text.find(',') == std::string::npos) return "loc";
    size_t comma = text.find(',');
    if (comma != std::string::npos) {
      // R/qtl's rotated layout leaves the chromosome cell of its ID row empty.
      size_t next = text.find(',', comma + 1);
      std::string second =
          text.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1);
      return second.find_first_not_of(" \t\r\"") == std::string::npos ? "csvr" : "csv";
    }
    break;
  }
  fprintf(stderr,
          "Error: %s: cannot tell the format from the first line (expected VCF or BCF, an R/qtl CSV with "
          "commas, or a locus file with \"name = \" lines); give --format\n",
          path.c_str());
  return "";
}

}  // namespace qorv
