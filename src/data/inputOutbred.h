// Reader of the outbred body: segregation types and the genotype tokens of
// full-sib family markers. Every message goes to stderr.
#pragma once

#include <cstdio>
#include <string>

#include "data/genmap.h"

namespace qorv {

struct repeatedMessage_t;

// Reads the body of an outbred file: `ped` has its declared numMarks and
// numInds, `obs` is its block; on failure it releases the data set with
// freePed. The stream stays open.
int readOutbredFile(pedigree_t *ped, obs_t *obs, FILE *fp);

enum {
  MaxOutbredSymbols = 19,  // the most any segregation type can produce
  MaxAlleleLen = 15,       // alleles of the long cross notation
  MaxPhenotypeLen = 255,   // names of the bracketed notation
  TokenBufSize = 256       // genotype tokens: 255 characters and the NUL
};

// One genotype class of a marker: the token individuals use for it and the
// set of inheritance states it stands for.
struct outbredSymbol_t {
  std::string name;  // compared exactly, case-sensitive
  obs_t val = 0;     // union of the states for which the type produced the name
  int fixed = 0;     // 1 for the missing-value names the list does not own
};

// A marker's symbol list is an array of MaxOutbredSymbols records with a
// count; symbols keep the order in which they were first added.

// The first of the `count` symbols named `name`, or null.
const outbredSymbol_t *LookupOutbredSymbol(const outbredSymbol_t *symbs, int count, const char *name);
// Adds state `gen` (0 to 3) to the symbol `name`, appending it (val 0, owned
// name) and incrementing *pCount when the list does not hold it yet.
void AddSymbolGenotype(outbredSymbol_t *symbs, int *pCount, const std::string &name, int gen);
// Releases the names of the symbols that are not fixed.
void FreeOutbredSymbols(outbredSymbol_t *symbs, int numSymbs);

// Segregation-type readers. Each takes the stream positioned after what the
// dispatcher consumed, the marker's symbol list (room for MaxOutbredSymbols)
// with its count, and the marker name for messages; 1 on success, 0 after
// writing the message. ReadSegType starts the list with "-" and "--" (15)
// and picks the notation from the first character after any white space.
int ReadSegType(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);
int ReadSegTypeCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);  // "<" read
int ReadSegTypeLongCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs,
                         const char *markName);  // "<<" read
int ReadSegTypeExplicit(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs,
                        const char *markName);  // "[" read
int ReadSegTypeExplicitOld(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);
// Adds state `gen` to the symbol allele1, sep, allele2 joined.
void AddLongCrossGenotype(outbredSymbol_t *symbs, int *pCount, const std::string &allele1,
                          const std::string &allele2, char sep, int gen);

// Reads the segregation type and numInds genotype tokens of marker `markName`
// into the row `obs` (numInds values), then consumes the rest of the line.
// 1 when the marker was read without error (warnings do not count), else 0.
// The unknown-genotype message is counted in *unknown (when given), which
// caps it across the markers of a file.
int ReadOutbredMarker(FILE *fp, obs_t *obs, int numInds, const char *markName,
                      repeatedMessage_t *unknown = nullptr);

}  // namespace qorv
