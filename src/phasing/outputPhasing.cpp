#include "phasing/outputPhasing.h"

#include <cstdio>

namespace qorv {

char swapChar(int s) {
  if (!(s & 2)) return '-';
  return (s & 1) ? '1' : '0';
}

bool writeJoinMapStream(FILE *fp, const pedigree_t *ped, const swap_t *swaps) {
  fprintf(fp, "Marker\tphase\n");
  for (int i = 0; i < ped->numMarks; i++) {
    swap_t c = swaps[i];
    fprintf(fp, "%s\t{%c%c}\n", ped->markers[i].name.c_str(), swapChar(c & 3), swapChar((c >> 2) & 3));
  }
  return !ferror(fp);
}

bool writeJoinMapFile(const char *file, const pedigree_t *ped, const swap_t *swaps) {
  FILE *fp = fopen(file, "w");
  if (!fp) {
    fprintf(stderr, "Cannot open %s\n", file);
    return false;
  }
  bool ok = writeJoinMapStream(fp, ped, swaps);
  return (fclose(fp) == 0) && ok;
}

}  // namespace qorv
