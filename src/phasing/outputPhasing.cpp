/*
 * Prints each marker's swap code as two phase characters; the file version passes the stream
 * version to writeWholeFile as a callback.
 */
#include "phasing/outputPhasing.h"

#include <cstdio>
#include <string>

#include "util/atomicFile.h"

namespace qorv {

char swapChar(int s) {
  if (!(s & 2)) return '-';
  return (s & 1) ? '1' : '0';
}

bool writeJoinMapStream(FILE *fp, const pedigree_t *ped, const swap_t *swaps) {
  fprintf(fp, "Marker\tphase\n");
  for (int i = 0; i < ped->numMarks; i++) {
    swap_t c = swaps[i];
    // The low two bits give the first character: code 11 (binary 1011) splits into 3 and 2 and
    // prints {10}.
    fprintf(fp, "%s\t{%c%c}\n", ped->markers[i].name.c_str(), swapChar(c & 3), swapChar((c >> 2) & 3));
  }
  return !ferror(fp);
}

bool writeJoinMapFile(const char *file, const pedigree_t *ped, const swap_t *swaps) {
  return writeWholeFile(
      file, [&](FILE *fp) { return writeJoinMapStream(fp, ped, swaps); },
      std::string("Cannot open ") + file + "\n");
}

}  // namespace qorv
