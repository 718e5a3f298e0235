// Reader of the genotype data file and the character-level primitives shared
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
// The same from a stream already open; `fname` names it in messages. The
// stream stays open: whoever opened it closes it.
int readFileStream(pedigree_t *ped, FILE *fp, const char *fname);
// The same from `size` bytes in memory, named `name` in messages.
int readFileBuffer(pedigree_t *ped, const char *data, size_t size, const char *name);

// Reader of the F2 bodies: `ped` has its declared numMarks and numInds, `obs`
// is its block; on failure it releases the data set with freePed. The stream
// stays open. The outbred body has its reader in data/inputOutbred.h.
int readF2File(pedigree_t *ped, obs_t *obs, FILE *fp, int fileType);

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

// A message repeated for many observations (a bad character, an unknown
// genotype) is shown for the first MaxShown and then counted, so one bad file
// cannot bury the other messages under thousands of identical lines.
struct repeatedMessage_t {
  static constexpr int MaxShown = 10;
  int count = 0;
  // Counts one occurrence; true when it is still to be shown.
  bool show() { return ++count <= MaxShown; }
  // "Error: and N more <what>" when some were not shown.
  void summarize(const char *what) const;
};

// Skips a UTF-8 byte order mark at the start of `fp` (as Windows editors
// save text). False when the stream starts with a byte that begins one but
// the rest does not follow: no data or order file starts with that byte.
bool skipByteOrderMark(FILE *fp);

// True when `name` starts with a UTF-8 byte order mark, which it then loses.
bool dropByteOrderMark(std::string *name);

// White space of the file formats: blank, \t, \n, \v, \f, \r.
inline bool isFileSpace(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace qorv
