// Readers of foreign genotype files into an importData_t. Each returns false
// after one or more "Error: " lines on stderr naming the file, the line or
// record and what was expected; the data set is then not to be used.
#pragma once

#include <string>
#include <vector>

#include "data/import/importCommon.h"

namespace qorv {

struct vcfOptions_t {
  // Outbred full-sib family: the two parents, offspring every other sample
  // unless `samples` lists them.
  std::string mother, father;
  // Two inbred parents of a backcross (F1 x parent A) or an intercross.
  std::string cross;  // "", "bc" or "f2"
  std::string parentA, parentB;
  std::vector<std::string> samples;
  int minGq = 0, minDp = 0;  // of the parents' calls; 0 checks nothing
  double maxMissing = 1;     // largest fraction of missing offspring kept
};

// VCF or BCF, plain or bgzipped, through htslib.
bool importVcf(const std::string &path, const vcfOptions_t &opts, importData_t *data,
               importSummary_t *summary);

struct csvOptions_t {
  std::string cross;                   // "", "bc" or "f2"; "" decides from the codes used
  std::vector<std::string> genotypes;  // the names of A, H, B, D, C in the file
  std::vector<std::string> missing = {"-", "NA", ""};
};

// R/qtl CSV (markers in columns) or, with `rotated`, CSVR (markers in rows).
bool importRqtlCsv(const std::string &path, bool rotated, const csvOptions_t &opts, importData_t *data,
                   importSummary_t *summary);

// A JoinMap-style locus file of a CP population.
bool importLocusFile(const std::string &path, importData_t *data, importSummary_t *summary);

// The format of the file from its content: "vcf", "csv", "csvr", "loc", or ""
// (with an "Error: " line) when it cannot be told.
std::string detectImportFormat(const std::string &path);

}  // namespace qorv
