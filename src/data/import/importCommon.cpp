/*
 * Gives the importers one way to interpret, test and write genotypes. A genotype is compared as a
 * bit mask over the four inheritance states, where bit s stands for the mother's allele s & 1 with
 * the father's allele s >> 1. crossSymbols builds the table of an outbred type, and tokenOfObs and
 * obsOfToken search it in opposite directions. Once a reader has filled the data set and its
 * summary, applyDistortion tests the markers, thins them and updates both. It has to run before
 * the text functions, which only format what they are given.
 */
#include "data/import/importCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>

namespace qorv {

namespace {

// A name can come up in several states, so its masks are merged: in <hkxhk>, "hk" arises in states
// 1 and 2 and ends as 2 | 4 = 6. New names go to the end, and tokenOfObs relies on that order for
// its fallback.
void addSymbol(std::vector<std::pair<std::string, obs_t>> *symbols, const std::string &name, int state) {
  for (auto &s : *symbols) {
    if (s.first == name) {
      s.second |= 1 << state;
      return;
    }
  }
  symbols->push_back({name, 1 << state});
}

int popCount(obs_t o) { return (o & 1) + ((o >> 1) & 1) + ((o >> 2) & 1) + ((o >> 3) & 1); }

// The genotypes that can be told apart completely, as masks that do not overlap. For an outbred
// type, states that look alike collapse into one class: <lmxll> gives the masks 5 (ll) and 10
// (lm), while <abxcd> gives four classes.
std::vector<obs_t> fullClasses(importPopulation_t population, const std::string &segType) {
  if (population == ImportBackcross) return {Obs0101, Obs1010};
  if (population == ImportIntercross) return {Obs0001, Obs0110, Obs1000};
  std::vector<obs_t> classes;
  for (int s = 0; s < 4; s++) {
    obs_t c = obsOfToken(segType, std::string{segType[1 + (s & 1)], segType[4 + (s >> 1)]});
    if (c > 0 && std::find(classes.begin(), classes.end(), c) == classes.end()) classes.push_back(c);
  }
  return classes;
}

}  // namespace

std::vector<std::pair<std::string, obs_t>> crossSymbols(const std::string &segType) {
  std::vector<std::pair<std::string, obs_t>> symbols = {{"-", Obs1111}, {"--", Obs1111}};
  // A string of another shape gets just the two missing symbols; importLocusFile recognises an
  // invalid type by that size.
  if (segType.size() != 7 || segType[0] != '<' || segType[3] != 'x' || segType[6] != '>') return symbols;
  for (int s = 0; s < 4; s++) {
    std::string m(1, segType[1 + (s & 1)]), f(1, segType[4 + (s >> 1)]);
    for (const std::string &name : {m + f, m + "-", m + "?", f + m, f + "-", f + "?"})
      addSymbol(&symbols, name, s);
  }
  return symbols;
}

std::string tokenOfObs(const std::string &segType, obs_t obs) {
  // The usual spelling of a full genotype writes its two alleles in
  // alphabetical order (lm, hk, ef, np, ...); other names are fallbacks.
  std::string fallback;
  for (const auto &s : crossSymbols(segType)) {
    if (s.second != obs) continue;
    const std::string &n = s.first;
    if (n.size() == 2 && n[0] <= n[1] && n[1] != '-' && n[1] != '?') return n;
    // For mask 10 of <lmxll>, "ml" is met first and kept here, then "lm" is found and returned.
    // Mask 0 matches no symbol and gives "", which convertSite takes for an impossible call.
    if (fallback.empty()) fallback = n;
  }
  return fallback;
}

obs_t obsOfToken(const std::string &segType, const std::string &token) {
  for (const auto &s : crossSymbols(segType)) {
    if (s.first == token) return s.second;
  }
  return -1;
}

obs_t obsOfF2Code(importPopulation_t population, char code) {
  if (code == '-') return Obs1111;
  if (population == ImportBackcross) {
    return code == 'A' ? Obs0101 : code == 'H' ? Obs1010 : -1;
  }
  switch (code) {
    case 'A':
      return Obs0001;
    case 'H':
      return Obs0110;
    case 'B':
      return Obs1000;
    case 'C':
      return Obs1110;
    case 'D':
      return Obs0111;
    default:
      return -1;
  }
}

double chiSquareUpperTail(double x, int df) {
  // The negated comparison also sends NaN here.
  if (!(x > 0)) return 1;
  double z = std::sqrt(x / 2);
  if (df == 1) return std::erfc(z);
  if (df == 2) return std::exp(-x / 2);
  // The form for three degrees of freedom, reached by any df other than 1 or 2. segregationTest
  // passes the number of classes less one, which is at most 3.
  return std::erfc(z) + std::sqrt(2 * x / M_PI) * std::exp(-x / 2);
}

void segregationTest(importPopulation_t population, const importMarker_t &m, double *chiSquare, double *p) {
  *chiSquare = 0;
  *p = 1;
  std::vector<obs_t> classes = fullClasses(population, m.segType);
  if (classes.size() < 2) return;
  std::vector<long> counts(classes.size(), 0);
  long n = 0;
  for (const std::string &g : m.genotypes) {
    obs_t o = population == ImportOutbred ? obsOfToken(m.segType, g) : obsOfF2Code(population, g[0]);
    // Missing, partial and unknown (-1) genotypes equal no full class, so they count neither in a
    // class nor in n.
    auto it = std::find(classes.begin(), classes.end(), o);
    if (it == classes.end()) continue;
    counts[it - classes.begin()]++;
    n++;
  }
  if (n == 0) return;
  for (size_t k = 0; k < classes.size(); k++) {
    // With 100 classified intercross individuals the expected counts are 25, 50 and 25. Counts of
    // 30, 50 and 20 give 1 + 0 + 1 = 2, and with two degrees of freedom p = exp(-1), about 0.37.
    double expected = n * popCount(classes[k]) / 4.0;
    double d = counts[k] - expected;
    *chiSquare += d * d / expected;
  }
  *p = chiSquareUpperTail(*chiSquare, static_cast<int>(classes.size()) - 1);
}

std::string dataFileText(const importData_t &data) {
  // Indexed by importPopulation_t, so the order must follow the enum.
  static const char *const Headers[] = {"f2 backcross", "f2 intercross", "outbred"};
  std::string text = std::string("data type ") + Headers[data.population] + "\n";
  text += std::to_string(data.individuals.size()) + " " + std::to_string(data.markers.size()) + "\n";
  for (const importMarker_t &m : data.markers) {
    // A name that itself begins with '*' keeps it behind the one the reader drops.
    text += "*" + m.name;
    if (data.population == ImportOutbred) {
      text += " " + m.segType;
      for (const std::string &g : m.genotypes) text += " " + g;
    } else {
      text += " ";
      for (const std::string &g : m.genotypes) text += g;
    }
    text += "\n";
  }
  return text;
}

std::vector<std::pair<std::string, std::vector<std::string>>> chromosomeOrders(const importData_t &data) {
  // The map iterates in key order, so this list keeps the order in which the chromosomes first
  // appear.
  std::vector<std::string> chroms;
  std::map<std::string, std::vector<const importMarker_t *>> members;
  for (const importMarker_t &m : data.markers) {
    if (m.chrom.empty()) continue;
    if (!members.count(m.chrom)) chroms.push_back(m.chrom);
    members[m.chrom].push_back(&m);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> orders;
  for (const std::string &c : chroms) {
    std::vector<const importMarker_t *> &list = members[c];
    bool positioned =
        std::all_of(list.begin(), list.end(), [](const importMarker_t *m) { return m->hasPosition; });
    if (positioned) {
      std::stable_sort(list.begin(), list.end(), [](const importMarker_t *a, const importMarker_t *b) {
        return a->position < b->position;
      });
    }
    std::vector<std::string> names;
    names.reserve(list.size());
    for (const importMarker_t *m : list) names.push_back(m->name);
    orders.push_back({c, names});
  }
  return orders;
}

std::string fileNameOfChrom(const std::string &chrom) {
  std::string name;
  for (char c : chrom)
    name += (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_';
  // An empty name becomes "chr" and ".x" becomes "chr.x", so the result is never empty and never
  // starts with a dot.
  if (name.empty() || name[0] == '.') name = "chr" + name;
  return name;
}

std::string summaryText(const importSummary_t &s) {
  std::string text;
  char line[256];
  snprintf(line, sizeof line, "%s: %d markers read, %d kept, %d dropped\n", s.format.c_str(), s.read, s.kept,
           s.read - s.kept);
  text += line;
  for (const auto &d : s.dropped) {
    snprintf(line, sizeof line, "  dropped %6d  %s\n", d.second, d.first.c_str());
    text += line;
  }
  if (s.impossibleCalls > 0) {
    snprintf(line, sizeof line, "  %ld genotype calls the parents cannot produce, made missing\n",
             s.impossibleCalls);
    text += line;
  }
  int distorted = 0;
  // p is 1 in a fresh record, so this count stays 0 until applyDistortion has filled the
  // statistics.
  for (const importRecord_t &r : s.records) distorted += r.fate == "kept" && r.p < 0.05;
  if (s.kept > 0) {
    snprintf(line, sizeof line, "  %d kept markers with segregation distortion p < 0.05\n", distorted);
    text += line;
  }
  for (const std::string &n : s.notes) text += "  " + n + "\n";
  return text;
}

std::string recordsTsv(const importSummary_t &s) {
  std::string text = "marker\ttype\tfate\tchi2\tp\timpossible\n";
  char line[64];
  for (const importRecord_t &r : s.records) {
    snprintf(line, sizeof line, "\t%.3f\t%.4g\t%d\n", r.chiSquare, r.p, r.impossible);
    text += r.name + "\t" + (r.segType.empty() ? "-" : r.segType) + "\t" + r.fate + line;
  }
  return text;
}

void applyDistortion(importData_t *data, importSummary_t *summary, double maxDistortion) {
  std::map<std::string, importRecord_t *> byName;
  for (importRecord_t &r : summary->records) {
    // A dropped duplicate can share its name with the kept marker, hence the test. The pointers
    // lead into summary->records, which must not grow while they are in use.
    if (r.fate == "kept") byName[r.name] = &r;
  }
  std::vector<importMarker_t> kept;
  for (importMarker_t &m : data->markers) {
    double chi = 0, p = 1;
    segregationTest(data->population, m, &chi, &p);
    m.distortionP = p;
    importRecord_t *r = byName.count(m.name) ? byName[m.name] : nullptr;
    if (r) {
      r->chiSquare = chi;
      r->p = p;
    }
    // A marker with p equal to the limit stays. With a limit of 0 or less nothing is dropped, but
    // the statistics are still filled in.
    if (maxDistortion > 0 && p < maxDistortion) {
      std::string reason = "segregation distortion p below --max-distortion";
      summary->dropped[reason]++;
      if (r) r->fate = reason;
      continue;
    }
    kept.push_back(std::move(m));
  }
  data->markers = std::move(kept);
  summary->kept = static_cast<int>(data->markers.size());
}

}  // namespace qorv
