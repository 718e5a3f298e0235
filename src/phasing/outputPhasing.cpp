#include "phasing/outputPhasing.h"

#include <cstdio>

namespace qorv {

char swapChar(int s) {
  if (!(s & 2)) return '-';
  return (s & 1) ? '1' : '0';
}

void writeJoinMapFile(const char *file, const pedigree_t *ped, const swap_t *swaps) {
  FILE *fp = fopen(file, "w");
  if (!fp) {
    fprintf(stderr, "Cannot open %s\n", file);
    return;
  }
  fprintf(fp, "Marker\tphase\n");
  for (int i = 0; i < ped->numMarks; i++) {
    swap_t c = swaps[i];
    fprintf(fp, "%s\t{%c%c}\n", ped->markers[i].name.c_str(), swapChar(c & 3), swapChar((c >> 2) & 3));
  }
  fclose(fp);
}

}  // namespace qorv
