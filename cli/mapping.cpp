#include "mapping.h"

#include "progress.h"

namespace qorv::cli {

mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       const std::string &label, bool progress, int threads, unsigned seed) {
  progress_t bar;
  progressBegin(&bar, label, progress);
  mapProgress_t report;
  if (progress)
    report = [&bar](long done, long total) { progressUpdate(&bar, static_cast<double>(done) / total); };
  mapSettings_t settings;
  settings.seeded = true;
  settings.seed = seed;
  mapResult_t res = makeMapRequest(ped, names, split, type, threads, report, settings);
  progressEnd(&bar);
  return res;
}

std::string countOf(size_t count, const std::string &noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

std::vector<double> positionsOf(const std::vector<prob_t> &dists) {
  std::vector<double> pos(1, 0.0);
  for (prob_t d : dists) pos.push_back(pos.back() + d);
  return pos;
}

chartMap_t chartOf(const mapResult_t &res, bool split, const std::string &title) {
  chartMap_t chart;
  chart.title = title;
  chart.names = res.order;
  chart.posMoth = positionsOf(res.distsMoth);
  if (split) chart.posFath = positionsOf(res.distsFath);
  chart.posMoth.resize(chart.names.size());
  if (split) chart.posFath.resize(chart.names.size());
  return chart;
}

}  // namespace qorv::cli
