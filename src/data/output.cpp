/*
 * Writes a data set as text: a type line, the individual and marker counts, then one line per
 * marker with its observations run together.
 */
#include "data/output.h"

#include <string>

#include "util/atomicFile.h"

namespace qorv {

bool writePedStream(const pedigree_t *ped, FILE *fp) {
  fprintf(fp, "data type f2 intercross\n");
  fprintf(fp, "%d %d\n", ped->numInds, ped->numMarks);
  for (int i = 0; i < ped->numMarks; i++) {
    const marker_t &m = ped->markers[i];
    // Names are bytes, not C strings: write every one of them.
    fputc('*', fp);
    fwrite(m.name.data(), 1, m.name.size(), fp);
    fputc(' ', fp);
    for (int j = 0; j < ped->numInds; j++) {
      // Observations have no separator between them, so each must stay within 0 to 15 to take one
      // character; 10 becomes a.
      if (m.obs[j] == Obs1111)
        fputc('-', fp);
      else
        fprintf(fp, "%x", static_cast<unsigned>(m.obs[j]));
    }
    fputc('\n', fp);
  }
  return !ferror(fp);
}

bool writePed(const pedigree_t *ped, const char *fname) {
  return writeWholeFile(
      fname, [ped](FILE *fp) { return writePedStream(ped, fp); },
      std::string("Could not open ") + fname + " for writing\n");
}

}  // namespace qorv
