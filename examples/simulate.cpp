// qorv_simulate: writes the simulated example data sets with a known map.
//
//   sim-outbred.txt, sim-outbred-truth.tsv        an outbred full-sib family
//   sim-intercross.txt, sim-intercross-truth.tsv  an F2 intercross
//
// Each linkage group is a chromosome simulated without interference: along the
// true order every parent's transmitted chromosome copy switches between
// neighbouring markers with the interval's recombination fraction. The
// markers of all groups are then shuffled and named in that shuffled order, so
// the file shows neither the groups nor the order. The truth files hold, per
// marker, its group, its rank along the group, its Kosambi position and (for
// the outbred family) the true linkage phase in each parent.
//
// Everything is drawn from std::mt19937 (whose output the C++ standard fixes)
// through our own integer-to-fraction conversion, so the same seed writes the
// same files on every platform.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

const uint32_t OutbredSeed = 1789;
const uint32_t IntercrossSeed = 1790;

struct rng_t {
  std::mt19937 gen;
};

// Uniform in [0, 1).
double drawFraction(rng_t *rng) { return static_cast<double>(rng->gen()) * (1.0 / 4294967296.0); }
// Uniform in 0..limit-1.
int drawInt(rng_t *rng, int limit) { return static_cast<int>(drawFraction(rng) * limit); }
double drawBetween(rng_t *rng, double lo, double hi) { return lo + (hi - lo) * drawFraction(rng); }

double kosambiCm(double theta) { return 25.0 * std::log((1 + 2 * theta) / (1 - 2 * theta)); }

// Copy transmitted by one parent at each marker of a group, for one child.
std::vector<int> transmitted(rng_t *rng, const std::vector<double> &thetas) {
  std::vector<int> copies(thetas.size() + 1);
  copies[0] = drawInt(rng, 2);
  for (size_t i = 0; i < thetas.size(); i++) copies[i + 1] = copies[i] ^ (drawFraction(rng) < thetas[i]);
  return copies;
}

// A permutation of 0..n-1 (Fisher-Yates).
std::vector<int> shuffled(rng_t *rng, int n) {
  std::vector<int> p(n);
  for (int i = 0; i < n; i++) p[i] = i;
  for (int i = n - 1; i > 0; i--) std::swap(p[i], p[drawInt(rng, i + 1)]);
  return p;
}

FILE *openOut(const std::string &path) {
  FILE *fp = fopen(path.c_str(), "w");
  if (!fp) perror(path.c_str());
  return fp;
}

// ---- Outbred full-sib family ----

// A segregation type by the alleles on the two chromosome copies of each parent.
struct segType_t {
  const char *name;  // for the truth file
  char moth[2];      // allele on the mother's copy 0 and copy 1
  char fath[2];
};

const segType_t AbCd = {"abxcd", {'a', 'b'}, {'c', 'd'}};
const segType_t EfEg = {"efxeg", {'e', 'f'}, {'e', 'g'}};
const segType_t HkHk = {"hkxhk", {'h', 'k'}, {'h', 'k'}};
const segType_t LmLl = {"lmxll", {'l', 'm'}, {'l', 'l'}};
const segType_t NnNp = {"nnxnp", {'n', 'n'}, {'n', 'p'}};

// Every marker informative in only one parent has a marker informative in
// both between it and any marker informative only in the other parent:
// otherwise their relative order could not be told from the data.
const std::vector<std::vector<segType_t>> OutbredGroups = {
    {AbCd, LmLl, LmLl, EfEg, NnNp, HkHk, AbCd, NnNp, EfEg},
    {EfEg, NnNp, NnNp, AbCd, LmLl, HkHk, LmLl, AbCd},
    {AbCd, LmLl, EfEg, NnNp, AbCd, HkHk, LmLl},
};
const int OutbredInds = 150;
const double OutbredMissing = 0.03;
const double FatherScale = 0.75;  // the father's map is shorter, as in many species

struct outbredMarker_t {
  int group = 0, rank = 0;
  segType_t type;
  int flipMoth = 0, flipFath = 0;  // the file writes copy 1 first
  double cmMoth = 0, cmFath = 0;
  std::vector<std::string> tokens;
};

bool informative(const char alleles[2]) { return alleles[0] != alleles[1]; }

std::string writtenType(const outbredMarker_t &m) {
  std::string s = "<";
  s += m.type.moth[m.flipMoth];
  s += m.type.moth[1 - m.flipMoth];
  s += 'x';
  s += m.type.fath[m.flipFath];
  s += m.type.fath[1 - m.flipFath];
  return s + ">";
}

std::string phaseCode(const outbredMarker_t &m) {
  std::string s = "{";
  s += informative(m.type.moth) ? static_cast<char>('0' + m.flipMoth) : '-';
  s += informative(m.type.fath) ? static_cast<char>('0' + m.flipFath) : '-';
  return s + "}";
}

std::vector<outbredMarker_t> simulateOutbred(rng_t *rng) {
  std::vector<outbredMarker_t> marks;
  for (size_t g = 0; g < OutbredGroups.size(); g++) {
    const std::vector<segType_t> &types = OutbredGroups[g];
    std::vector<double> thetaMoth, thetaFath;
    for (size_t i = 1; i < types.size(); i++) {
      thetaMoth.push_back(drawBetween(rng, 0.08, 0.15));
      thetaFath.push_back(thetaMoth.back() * FatherScale);
    }
    size_t first = marks.size();
    double cmMoth = 0, cmFath = 0;
    for (size_t i = 0; i < types.size(); i++) {
      outbredMarker_t m;
      m.group = static_cast<int>(g) + 1;
      m.rank = static_cast<int>(i) + 1;
      m.type = types[i];
      // Only a parent with two different alleles has a phase to get wrong.
      m.flipMoth = informative(m.type.moth) ? drawInt(rng, 2) : 0;
      m.flipFath = informative(m.type.fath) ? drawInt(rng, 2) : 0;
      if (i > 0) {
        cmMoth += kosambiCm(thetaMoth[i - 1]);
        cmFath += kosambiCm(thetaFath[i - 1]);
      }
      m.cmMoth = cmMoth;
      m.cmFath = cmFath;
      marks.push_back(m);
    }
    for (int k = 0; k < OutbredInds; k++) {
      std::vector<int> fromMoth = transmitted(rng, thetaMoth), fromFath = transmitted(rng, thetaFath);
      for (size_t i = 0; i < types.size(); i++) {
        outbredMarker_t &m = marks[first + i];
        std::string tok = {m.type.moth[fromMoth[i]], m.type.fath[fromFath[i]]};
        std::sort(tok.begin(), tok.end());
        if (drawFraction(rng) < OutbredMissing) tok = "--";
        m.tokens.push_back(tok);
      }
    }
  }
  return marks;
}

bool writeOutbred(const std::string &dir, uint32_t seed) {
  rng_t rng{std::mt19937(seed)};
  std::vector<outbredMarker_t> marks = simulateOutbred(&rng);
  std::vector<int> fileOrder = shuffled(&rng, static_cast<int>(marks.size()));
  FILE *data = openOut(dir + "/sim-outbred.txt");
  FILE *truth = data ? openOut(dir + "/sim-outbred-truth.tsv") : nullptr;
  if (!truth) {
    if (data) fclose(data);
    return false;
  }
  fprintf(data, "data type outbred\n%d %d\n", OutbredInds, static_cast<int>(marks.size()));
  fprintf(truth, "marker\tgroup\trank\tcM_mother\tcM_father\ttype\tphase\n");
  std::vector<std::string> names(marks.size());
  for (size_t f = 0; f < fileOrder.size(); f++) {
    char name[16];
    snprintf(name, sizeof name, "o%02d", static_cast<int>(f) + 1);
    const outbredMarker_t &m = marks[fileOrder[f]];
    names[fileOrder[f]] = name;
    fprintf(data, "*%s %s", name, writtenType(m).c_str());
    for (const std::string &tok : m.tokens) fprintf(data, " %s", tok.c_str());
    fprintf(data, "\n");
  }
  for (size_t i = 0; i < marks.size(); i++) {
    const outbredMarker_t &m = marks[i];
    fprintf(truth, "%s\tLG%d\t%d\t%.1f\t%.1f\t%s\t%s\n", names[i].c_str(), m.group, m.rank, m.cmMoth,
            m.cmFath, m.type.name, phaseCode(m).c_str());
  }
  fclose(data);
  fclose(truth);
  return true;
}

// ---- F2 intercross ----

// Codominant markers show A, H or B; a dominant marker tells only one
// homozygote from the rest ("C": not A, "D": not B).
enum { Codominant, DominantC, DominantD };

const std::vector<std::vector<int>> IntercrossGroups = {
    {Codominant, Codominant, DominantC, Codominant, Codominant, Codominant, DominantD, Codominant},
    {Codominant, DominantD, Codominant, Codominant, Codominant, Codominant, Codominant},
    {Codominant, Codominant, Codominant, DominantC, Codominant, Codominant},
};
const int IntercrossInds = 150;
const double IntercrossMissing = 0.03;

struct f2Marker_t {
  int group = 0, rank = 0, kind = Codominant;
  double cm = 0;
  std::string obs;
};

char f2Code(int kind, int fromMoth, int fromFath) {
  int ones = fromMoth + fromFath;  // copies of the second grandparent's chromosome
  if (kind == DominantC) return ones == 0 ? 'A' : 'C';
  if (kind == DominantD) return ones == 2 ? 'B' : 'D';
  return ones == 0 ? 'A' : ones == 2 ? 'B' : 'H';
}

std::vector<f2Marker_t> simulateIntercross(rng_t *rng) {
  std::vector<f2Marker_t> marks;
  for (size_t g = 0; g < IntercrossGroups.size(); g++) {
    const std::vector<int> &kinds = IntercrossGroups[g];
    std::vector<double> thetas;
    for (size_t i = 1; i < kinds.size(); i++) thetas.push_back(drawBetween(rng, 0.07, 0.15));
    size_t first = marks.size();
    double cm = 0;
    for (size_t i = 0; i < kinds.size(); i++) {
      if (i > 0) cm += kosambiCm(thetas[i - 1]);
      f2Marker_t m;
      m.group = static_cast<int>(g) + 1;
      m.rank = static_cast<int>(i) + 1;
      m.kind = kinds[i];
      m.cm = cm;
      marks.push_back(m);
    }
    for (int k = 0; k < IntercrossInds; k++) {
      std::vector<int> fromMoth = transmitted(rng, thetas), fromFath = transmitted(rng, thetas);
      for (size_t i = 0; i < kinds.size(); i++) {
        f2Marker_t &m = marks[first + i];
        char code = f2Code(m.kind, fromMoth[i], fromFath[i]);
        m.obs += drawFraction(rng) < IntercrossMissing ? '-' : code;
      }
    }
  }
  return marks;
}

bool writeIntercross(const std::string &dir, uint32_t seed) {
  rng_t rng{std::mt19937(seed)};
  std::vector<f2Marker_t> marks = simulateIntercross(&rng);
  std::vector<int> fileOrder = shuffled(&rng, static_cast<int>(marks.size()));
  FILE *data = openOut(dir + "/sim-intercross.txt");
  FILE *truth = data ? openOut(dir + "/sim-intercross-truth.tsv") : nullptr;
  if (!truth) {
    if (data) fclose(data);
    return false;
  }
  fprintf(data, "data type f2 intercross\n%d %d\n", IntercrossInds, static_cast<int>(marks.size()));
  fprintf(truth, "marker\tgroup\trank\tcM\tscoring\n");
  std::vector<std::string> names(marks.size());
  for (size_t f = 0; f < fileOrder.size(); f++) {
    char name[16];
    snprintf(name, sizeof name, "f%02d", static_cast<int>(f) + 1);
    names[fileOrder[f]] = name;
    fprintf(data, "*%s %s\n", name, marks[fileOrder[f]].obs.c_str());
  }
  static const char *const kindNames[] = {"codominant", "dominant C", "dominant D"};
  for (size_t i = 0; i < marks.size(); i++) {
    const f2Marker_t &m = marks[i];
    fprintf(truth, "%s\tLG%d\t%d\t%.1f\t%s\n", names[i].c_str(), m.group, m.rank, m.cm, kindNames[m.kind]);
  }
  fclose(data);
  fclose(truth);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App app{"Writes the simulated example data sets of Qorv and their truth files."};
  std::string dir = ".";
  uint32_t outbredSeed = OutbredSeed, intercrossSeed = IntercrossSeed;
  app.add_option("-d,--dir", dir, "Directory to write into (it must exist)")->capture_default_str();
  app.add_option("--outbred-seed", outbredSeed, "Seed of the outbred family")->capture_default_str();
  app.add_option("--intercross-seed", intercrossSeed, "Seed of the F2 intercross")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!writeOutbred(dir, outbredSeed) || !writeIntercross(dir, intercrossSeed)) return 1;
  return 0;
}
