// The data set that an importer builds from a foreign file, before it becomes
// a Qorv data file: markers with their genotype tokens, the chromosome order
// of the source, and the counts of what was kept and dropped and why.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "data/genmap.h"

namespace qorv {

enum importPopulation_t { ImportBackcross, ImportIntercross, ImportOutbred };

// One marker as it will be written: for F2 populations one code character per
// individual (A H B C D -); for an outbred family a short cross segregation
// type such as "<lmxll>" and one genotype token per individual.
struct importMarker_t {
  std::string name;
  std::string segType;  // outbred only
  std::vector<std::string> genotypes;
  std::string chrom;    // empty when the source has none
  double position = 0;  // within chrom, in the source's unit
  bool hasPosition = false;
  double distortionP = 1;  // chi-square p against the type's expected ratio
};

// One marker of the source with its fate, for the per-marker report.
struct importRecord_t {
  std::string name, segType, fate;  // fate: "kept" or the reason of the drop
  double chiSquare = 0, p = 1;
  int impossible = 0;  // calls the parents cannot produce, made missing
};

struct importData_t {
  importPopulation_t population = ImportIntercross;
  std::vector<std::string> individuals;
  std::vector<importMarker_t> markers;
};

struct importSummary_t {
  std::string format;  // "vcf", "csv", "csvr" or "loc"
  int read = 0, kept = 0;
  std::map<std::string, int> dropped;  // reason -> markers
  long impossibleCalls = 0;            // genotypes made missing
  std::vector<importRecord_t> records;
  std::vector<std::string> notes;  // one line each, e.g. the cross detected
};

// The symbols of the short cross notation "<M0M1xF0F1>" as the outbred reader
// builds them: every token with its set of inheritance states, in the
// reader's order. Only types without a null allele are needed here.
std::vector<std::pair<std::string, obs_t>> crossSymbols(const std::string &segType);

// The first token of the type that stands for exactly the states `obs`, or
// "" when none does.
std::string tokenOfObs(const std::string &segType, obs_t obs);

// The states a marker's token stands for; -1 when the type has no such token.
obs_t obsOfToken(const std::string &segType, const std::string &token);

// Observations of an F2 code character (A H B C D -) for the population; -1
// when the character is not one of its codes.
obs_t obsOfF2Code(importPopulation_t population, char code);

// Chi-square test of the marker's fully classified genotypes against the
// ratio of its type (classes that split the four states, each expected in
// proportion to its number of states). Individuals of partial classes are
// left out. p is 1 when fewer than two classes can be told apart.
void segregationTest(importPopulation_t population, const importMarker_t &m, double *chiSquare, double *p);

// Upper tail of the chi-square distribution, 1 to 3 degrees of freedom.
double chiSquareUpperTail(double x, int df);

// The Qorv data file of the data set.
std::string dataFileText(const importData_t &data);

// Markers by chromosome in source order of the chromosomes, each sorted by
// position when every marker of it has one (stable, so ties keep file order).
std::vector<std::pair<std::string, std::vector<std::string>>> chromosomeOrders(const importData_t &data);

// A chromosome name made safe as a file name.
std::string fileNameOfChrom(const std::string &chrom);

// The summary lines printed after an import.
std::string summaryText(const importSummary_t &summary);
// The per-marker report, tab-separated.
std::string recordsTsv(const importSummary_t &summary);

// Drops, in place, the markers whose distortion p is below maxDistortion
// (when positive), counting them; fills every marker's distortionP and the
// records' statistics (records matched by name, kept ones only).
void applyDistortion(importData_t *data, importSummary_t *summary, double maxDistortion);

}  // namespace qorv
