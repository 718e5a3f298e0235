/*
 * Turns a foreign genotype file into the text of a data file plus one marker order text per
 * chromosome. The format, given or detected, picks an importer that fills a shared importData_t;
 * distorted markers are then dropped before anything is rendered from it.
 */
#include "requests/importRequest.h"

#include <cstdio>
#include <set>

namespace qorv {

bool runImport(const importRequest_t &req, importResult_t *result) {
  std::string format = req.format.empty() ? detectImportFormat(req.path) : req.format;
  if (format.empty()) return false;
  importData_t data;
  bool ok = false;
  if (format == "vcf") {
    ok = importVcf(req.path, req.vcf, &data, &result->summary);
  } else if (format == "csv" || format == "csvr") {
    ok = importRqtlCsv(req.path, format == "csvr", req.csv, &data, &result->summary);
  } else if (format == "loc") {
    ok = importLocusFile(req.path, &data, &result->summary);
  } else {
    fprintf(stderr, "Error: unknown import format %s (expected vcf, csv, csvr or loc)\n", format.c_str());
    return false;
  }
  if (!ok) return false;
  applyDistortion(&data, &result->summary, req.maxDistortion);
  // This check must follow the distortion filter, which can empty a data set that was read without
  // trouble.
  if (data.markers.empty()) {
    fprintf(stderr, "Error: %s: no marker is left to write (%d read, all dropped)\n", req.path.c_str(),
            result->summary.read);
    return false;
  }
  result->dataText = dataFileText(data);
  std::set<std::string> used;
  for (const auto &order : chromosomeOrders(data)) {
    std::string file = fileNameOfChrom(order.first);
    // Two chromosomes whose names differ only in unsafe characters must not share a file.
    std::string name = file;
    // insert fails on a taken name, so the loop tries suffixes until one is free: three
    // chromosomes mapping to c give c, c_2 and c_3.
    for (int k = 2; !used.insert(name).second; k++) name = file + "_" + std::to_string(k);
    std::string text;
    for (const std::string &m : order.second) text += m + "\n";
    result->orderFiles.push_back({name + ".txt", text});
  }
  return true;
}

}  // namespace qorv
