// Fuzz target of a whole workflow on a tiny data set: read the bytes as a data
// file, compute the two-point matrix, phase the data set, write the phase file,
// then evaluate and build maps of its first markers and write a map report.
// Nothing may crash, leak or hit undefined behaviour, and every result must be
// consistent with what went in (checked below; a mismatch aborts).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/input.h"
#include "data/ped.h"
#include "requests/mapRequests.h"
#include "requests/phasingRequests.h"
#include "requests/twoPointRequest.h"

namespace {

// Small enough that one input takes milliseconds, large enough for insertion builds.
const int MaxMarks = 9;
const int MaxInds = 48;
const int MaxBuildMarks = 7;

void check(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "fuzzPipeline: %s\n", what);
  abort();
}

void checkTwoPoint(const qorv::pedigree_t &ped) {
  qorv::twoPointMatrix_t tp = qorv::computeTwoPointMatrix(&ped);
  check(static_cast<int>(tp.names.size()) == ped.numMarks, "one name per marker");
  for (int i = 0; i < ped.numMarks; i++) {
    check(tp.names[i] == ped.markers[i].name, "names in data set order");
    check(tp.lods[i].size() == static_cast<size_t>(i) && tp.dists[i].size() == static_cast<size_t>(i),
          "row i has i entries");
    for (int j = 0; j < i; j++) {
      check(!std::isnan(tp.lods[i][j]), "LOD is a number");
      check(tp.dists[i][j] >= 0 && tp.dists[i][j] <= 300, "distance within 0..300 cM");
    }
  }
}

// The codes must describe exactly how phasing rewrote each marker.
void checkPhasing(qorv::pedigree_t *ped) {
  std::vector<qorv::obs_t> before(ped->obsBlock.get(),
                                  ped->obsBlock.get() + static_cast<size_t>(ped->numMarks) * ped->numInds);
  std::vector<qorv::swap_t> codes = qorv::phasePedigree(ped);
  check(static_cast<int>(codes.size()) == ped->numMarks, "one code per marker");
  for (int i = 0; i < ped->numMarks; i++) {
    qorv::swap_t c = codes[i];
    int mother = 0, father = 0;
    qorv::markerWhereInform(&ped->markers[i], ped->numInds, &mother, &father);
    check((c & ~15) == 0, "only the four code bits");
    check(((c & qorv::InformMoth) != 0) == (mother != 0), "maternal informativeness");
    check(((c & qorv::InformFath) != 0) == (father != 0), "paternal informativeness");
    check(!(c & qorv::SwapMoth) || (c & qorv::InformMoth), "maternal swap only where informative");
    check(!(c & qorv::SwapFath) || (c & qorv::InformFath), "paternal swap only where informative");
    for (int j = 0; j < ped->numInds; j++) {
      qorv::obs_t o = before[static_cast<size_t>(i) * ped->numInds + j];
      if (c & qorv::SwapFath) o = qorv::swapPaternalObs(o);
      if (c & qorv::SwapMoth) o = qorv::swapMaternalObs(o);
      check(ped->markers[i].obs[j] == o, "observations rewritten as the codes say");
    }
  }
  (void)qorv::writePhaseFile(ped, codes, "/dev/null");
}

void checkMap(const qorv::mapResult_t &res, const std::vector<std::string> &names, int type) {
  check(res.ok && res.computed, "map request done");
  size_t n = names.size();
  check(res.order.size() == n && res.errorsMoth.size() == n && res.errorsFath.size() == n,
        "one name and error rate per marker");
  check(res.distsMoth.size() == n - 1 && res.distsFath.size() == n - 1, "one distance per interval");
  if (type == qorv::MapEvaluate) check(res.order == names, "evaluation keeps the order");
  std::vector<std::string> sortedIn = names, sortedOut = res.order;
  std::sort(sortedIn.begin(), sortedIn.end());
  std::sort(sortedOut.begin(), sortedOut.end());
  check(sortedIn == sortedOut, "the map orders the requested markers");
  for (size_t i = 0; i + 1 < n; i++)
    check(
        res.distsMoth[i] >= 0 && res.distsMoth[i] <= 300 && res.distsFath[i] >= 0 && res.distsFath[i] <= 300,
        "distances within 0..300 cM");
  check(!(res.logLlhd > 1e-9), "a log-likelihood is not positive");
}

void checkMaps(qorv::pedigree_t *ped, bool split) {
  std::vector<std::string> names;
  for (int i = 0; i < ped->numMarks; i++) names.push_back(ped->markers[i].name);
  checkMap(qorv::makeMapRequest(ped, names, split, qorv::MapEvaluate), names, qorv::MapEvaluate);
  std::vector<std::string> first(names.begin(),
                                 names.begin() + std::min<size_t>(names.size(), MaxBuildMarks));
  checkMap(qorv::makeMapRequest(ped, first, split, qorv::MapBuild), first, qorv::MapBuild);
  // Three markers or fewer: the improvement draws nothing, so this stays fast and deterministic.
  std::vector<std::string> three(names.begin(), names.begin() + std::min<size_t>(names.size(), 3));
  checkMap(qorv::makeMapRequest(ped, three, split, qorv::MapImprove), three, qorv::MapImprove);
  (void)qorv::writeMapRequest(ped, names, split, "/dev/null");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 1 << 14) return 0;
  qorv::pedigree_t ped;
  if (!qorv::readFileBuffer(&ped, reinterpret_cast<const char *>(data), size, "fuzz")) return 0;
  if (ped.numMarks > MaxMarks || ped.numInds > MaxInds) {
    qorv::freePed(&ped);
    return 0;
  }
  checkTwoPoint(ped);
  checkPhasing(&ped);
  // Split or shared maps, chosen by the input so that both are fuzzed.
  if (ped.numMarks > 0) checkMaps(&ped, size % 2 == 1);
  qorv::freePed(&ped);
  return 0;
}
