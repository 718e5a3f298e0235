// Readers of the genotype data file and the character-level primitives shared
// by the data, outbred and order readers. Every message goes to stderr.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "data/genmap.h"

namespace qorv {

// One entry of the file-type table: a type name and the body it announces.
struct fileDesc_t {
  const char *str;
  int fileType;  // a fileType_t
};

// Reads the data file `fname` into `ped` (whose previous contents are ignored).
// Returns 1 on success, 0 on failure with nothing left allocated in `ped`.
int readFile(pedigree_t *ped, const char *fname);
// The same from a stream already open; `fname` names it in messages. Closes `fp`.
int readFileStream(pedigree_t *ped, FILE *fp, const char *fname);
// The same from `size` bytes in memory, named `name` in messages.
int readFileBuffer(pedigree_t *ped, const char *data, size_t size, const char *name);

// Body readers: `ped` has its declared numMarks and numInds, `obs` is its block.
// Both close `fp`; on failure they release the data set with freePed.
int readF2File(pedigree_t *ped, obs_t *obs, FILE *fp, int fileType);
int readOutbredFile(pedigree_t *ped, obs_t *obs, FILE *fp);

// Starts marker i of a body: reads its name and appends it with its row
// obs + i * numInds. At the end of the file it writes the short-file warning,
// sets numMarks to i and returns null.
marker_t *beginMarker(pedigree_t *ped, obs_t *obs, int i, FILE *fp);

// Reads one marker name (a leading '*' dropped) after any white space; the
// character that ends it is put back. False only at the end of the file.
bool readName(FILE *fp, std::string &name);

// Reads one token of the current line into buf (at most bufSz - 1 bytes).
// Returns 0 when the line or file has no further token; a line feed is put back.
int ReadToken(char *buf, int bufSz, FILE *fp);

// Consumes characters up to and including the next line feed.
void ReadToEol(FILE *fp);

// White space of the file formats: blank, \t, \n, \v, \f, \r.
inline bool isFileSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// ---- Outbred bodies and segregation types ----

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
int ReadSegTypeCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);      // "<" read
int ReadSegTypeLongCross(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);  // "<<" read
int ReadSegTypeExplicit(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);   // "[" read
int ReadSegTypeExplicitOld(FILE *fp, outbredSymbol_t *symbols, int *pNumSymbs, const char *markName);
// Adds state `gen` to the symbol allele1, sep, allele2 joined.
void AddLongCrossGenotype(outbredSymbol_t *symbs, int *pCount, const std::string &allele1,
                          const std::string &allele2, char sep, int gen);

// Reads the segregation type and numInds genotype tokens of marker `markName`
// into the row `obs` (numInds values), then consumes the rest of the line.
// 1 when the marker was read without error (warnings do not count), else 0.
int ReadOutbredMarker(FILE *fp, obs_t *obs, int numInds, const char *markName);

}  // namespace qorv
