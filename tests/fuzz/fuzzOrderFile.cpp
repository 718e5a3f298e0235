// Fuzz target of the order file reader. The bytes are read as an order file
// against three small data sets (no markers, one marker, and five markers of
// which two share a name, one is called "name" and one has an empty name).
// Whatever the bytes, the reader must not crash or leak, and an order it
// accepts holds between 1 and numMarks pointers into the data set's markers.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/pedigreeBuilder.h"
#include "data/genmap.h"
#include "data/inputOrder.h"

namespace {

void makeDataSet(qorv::pedigree_t *ped, const std::vector<std::string> &names) {
  *ped = qorv::test::blankPedigree(names, 2);
  for (qorv::marker_t &m : ped->markers) {
    m.obs[0] = qorv::Obs0101;
    m.obs[1] = qorv::Obs1010;
  }
}

void checkOrder(qorv::pedigree_t *ped, const char *data, size_t size) {
  std::vector<qorv::marker_t *> order;
  bool ok = qorv::readOrderBuffer(ped, &order, data, size);
  if (!ok) {
    if (!order.empty()) abort();  // a failed read hands back nothing
    return;
  }
  if (order.empty() || static_cast<int>(order.size()) > ped->numMarks) abort();
  for (qorv::marker_t *m : order) {
    if (m < ped->markers.data() || m >= ped->markers.data() + ped->numMarks) abort();
    // The first marker of that name is the one taken.
    for (qorv::marker_t *earlier = ped->markers.data(); earlier < m; earlier++)
      if (earlier->name == m->name) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 16) return 0;
  const char *text = reinterpret_cast<const char *>(data);
  static const std::vector<std::vector<std::string>> dataSets = {{}, {"M1"}, {"M1", "M2", "name", "M2", ""}};
  for (const std::vector<std::string> &names : dataSets) {
    qorv::pedigree_t ped;
    makeDataSet(&ped, names);
    checkOrder(&ped, text, size);
  }
  return 0;
}
