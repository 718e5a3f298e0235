#include "mapping.h"

#include "progress.h"

namespace qorv::cli {

mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       const std::string &label, bool progress, int threads) {
  progress_t bar;
  progressBegin(&bar, label, progress);
  mapResult_t res = computeMap(ped, names, split, type, &bar, threads);
  progressEnd(&bar);
  return res;
}

mapResult_t computeMap(pedigree_t *ped, const std::vector<std::string> &names, bool split, int type,
                       progress_t *bar, int threads) {
  mapProgress_t report;
  if (bar->enabled) {
    report = [bar](long done, long total) {
      progressUpdate(bar, total > 0 ? static_cast<double>(done) / total : 0);
    };
  }
  return makeMapRequest(ped, names, split, type, threads, report);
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

void markInformative(const mapResult_t &res, const std::vector<swap_t> &swaps, chartMap_t *chart) {
  if (chart->posFath.empty() || res.orderIndices.size() != chart->names.size()) return;
  for (int k : res.orderIndices)
    if (k < 0 || static_cast<size_t>(k) >= swaps.size()) return;
  chart->informMoth.clear();
  chart->informFath.clear();
  for (int k : res.orderIndices) {
    chart->informMoth.push_back((swaps[k] & InformMoth) != 0);
    chart->informFath.push_back((swaps[k] & InformFath) != 0);
  }
}

}  // namespace qorv::cli
