// Fuzz target of the data file reader (F2 and outbred bodies). Whatever the
// bytes, the reader must not crash or leak, and a data set it accepts must
// survive a round trip through the writer unchanged.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "data/input.h"
#include "data/output.h"
#include "data/ped.h"

namespace {

bool sameDataSet(const qorv::pedigree_t &a, const qorv::pedigree_t &b) {
  if (a.numMarks != b.numMarks || a.numInds != b.numInds) return false;
  for (int i = 0; i < a.numMarks; i++) {
    if (a.markers[i].name != b.markers[i].name) return false;
    for (int j = 0; j < a.numInds; j++)
      if (a.markers[i].obs[j] != b.markers[i].obs[j]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Keep the inputs small enough that a declared count cannot ask for gigabytes.
  if (size > 1 << 16) return 0;
  qorv::pedigree_t ped;
  if (!qorv::readFileBuffer(&ped, reinterpret_cast<const char *>(data), size, "fuzz")) return 0;
  if (static_cast<long long>(ped.numMarks) * ped.numInds > (1 << 22)) {
    qorv::freePed(&ped);
    return 0;
  }
  char *written = nullptr;
  size_t writtenSize = 0;
  FILE *out = open_memstream(&written, &writtenSize);
  (void)qorv::writePedStream(&ped, out);
  fclose(out);
  qorv::pedigree_t again;
  int ok = qorv::readFileBuffer(&again, written, writtenSize, "fuzz-written");
  free(written);
  if (!ok || !sameDataSet(ped, again)) abort();
  qorv::freePed(&ped);
  qorv::freePed(&again);
  return 0;
}
