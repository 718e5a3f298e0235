// Writes a simulated data file of several linkage groups for timing whole
// `qorv run`s (bench/runBench): each group is one simulated chromosome of
// largeMapData.h (its markers stored shuffled), the groups one after another,
// marker names "g<group>_m<index>". Not a benchmark itself: the runs are
// timed from outside, with their peak memory.
//
//   bench_runData bc|outbred GROUPS MARKERS INDIVIDUALS SEED FILE
#include <cstdio>
#include <cstdlib>
#include <string>

#include "largeMapData.h"

namespace {

using qorv::bench::largeDesign_t;

// The class names of the four inheritance states for each simulated type,
// in the order the outbred reader's bracketed notation lists them.
const char *const OutbredTypes[4] = {"[p,q,p,q]", "[p,p,q,q]", "[hh,hk,hk,kk]", "[ac,bc,ad,bd]"};
const char *const OutbredClasses[4][4] = {
    {"p", "q", "p", "q"}, {"p", "p", "q", "q"}, {"hh", "hk", "hk", "kk"}, {"ac", "bc", "ad", "bd"}};

// The state with the lowest bit of an observation: every state it allows
// has the same class name, so any of them names it.
int firstState(qorv::obs_t o) {
  for (int s = 0; s < 4; s++)
    if (o & (1 << s)) return s;
  return -1;
}

// The simulated type of a marker, told from the states its observations allow.
int typeOf(const qorv::marker_t &m, int numInds) {
  for (int k = 0; k < numInds; k++) {
    qorv::obs_t o = m.obs[k];
    if (o == qorv::Obs0101 || o == qorv::Obs1010) return 0;
    if (o == qorv::Obs0011 || o == qorv::Obs1100) return 1;
    if (o == qorv::Obs0110) return 2;
  }
  return 3;
}

bool writeGroup(FILE *fp, const qorv::pedigree_t &ped, int group, bool outbred) {
  for (int i = 0; i < ped.numMarks; i++) {
    const qorv::marker_t &m = ped.markers[i];
    std::string line = "g" + std::to_string(group) + "_m" + std::to_string(i);
    int type = outbred ? typeOf(m, ped.numInds) : 0;
    if (outbred) line += std::string(" ") + OutbredTypes[type];
    line += ' ';
    for (int k = 0; k < ped.numInds; k++) {
      int s = m.obs[k] == qorv::Obs1111 ? -1 : firstState(m.obs[k]);
      if (!outbred) {
        line += s < 0 ? '-' : (s == 0 ? 'A' : 'H');
        continue;
      }
      if (k > 0) line += ' ';
      line += s < 0 ? "-" : OutbredClasses[type][s];
    }
    line += '\n';
    if (fputs(line.c_str(), fp) == EOF) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: %s bc|outbred GROUPS MARKERS INDIVIDUALS SEED FILE\n", argv[0]);
    return 2;
  }
  bool outbred = std::string(argv[1]) == "outbred";
  int groups = atoi(argv[2]), marks = atoi(argv[3]), inds = atoi(argv[4]);
  if (groups < 1 || marks < 1 || inds < 1) {
    fprintf(stderr, "Error: counts must be positive\n");
    return 2;
  }
  FILE *fp = fopen(argv[6], "w");
  if (!fp) {
    fprintf(stderr, "Error: cannot write %s\n", argv[6]);
    return 1;
  }
  bool ok =
      fprintf(fp, "data type %s\n%d %d\n", outbred ? "outbred" : "f2 backcross", inds, groups * marks) > 0;
  for (int g = 0; g < groups && ok; g++) {
    largeDesign_t d;
    d.numMarks = marks;
    d.numInds = inds;
    d.outbred = outbred;
    d.seed = static_cast<uint32_t>(strtoul(argv[5], nullptr, 10)) + 1000u * g;
    qorv::pedigree_t ped;
    qorv::bench::largeTruth_t truth;
    qorv::bench::simulateLargeGroup(&ped, &truth, d);
    ok = writeGroup(fp, ped, g + 1, outbred);
  }
  if (fclose(fp) != 0 || !ok) {
    fprintf(stderr, "Error: cannot write %s\n", argv[6]);
    return 1;
  }
  return 0;
}
