// Shared genotype types: observations, markers, data sets, phase codes.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace qorv {

// Probabilities, recombination fractions, error rates, LODs, log-likelihoods.
typedef double prob_t;

// Set of possible inheritance states s = m + 2p (m: homologue from the mother,
// p: from the father); bit s set when state s is possible. 15 is missing.
typedef int obs_t;

enum : obs_t {
  Obs0000 = 0,
  Obs0001,
  Obs0010,
  Obs0011,
  Obs0100,
  Obs0101,
  Obs0110,
  Obs0111,
  Obs1000,
  Obs1001,
  Obs1010,
  Obs1011,
  Obs1100,
  Obs1101,
  Obs1110,
  Obs1111
};

// Per-marker phase code written by phasing.
typedef int swap_t;
enum : swap_t {
  SwapMoth = 1,    // maternal phase swapped
  InformMoth = 2,  // informative in the mother
  SwapFath = 4,    // paternal phase swapped
  InformFath = 8   // informative in the father
};

// Kind of population a data set comes from, as the header of its file names it.
enum fileType_t : int { FileBackcross = 0, FileIntercross = 1, FileOutbred = 2 };

struct marker_t {
  std::string name;      // as read from the file, without a leading '*'
  obs_t *obs = nullptr;  // numInds observations; a view into the data set's block
};

// One data set: numMarks markers by numInds individuals. Owns its markers,
// their names and the single block that holds every observation.
struct pedigree_t {
  int numMarks = 0;
  std::vector<marker_t> markers;  // file order; marker i's row starts at obsBlock + i * numInds
  int numInds = 0;
  // Every observation, declared markers x numInds, allocated once by the reader.
  // Left uninitialised so that a generous declared count costs only address space.
  std::unique_ptr<obs_t[]> obsBlock;
  // What the header declared. The observations alone cannot tell an outbred
  // family whose markers all look like an intercross from an intercross.
  fileType_t fileType = FileIntercross;
};

// Exchange the mother's two homologues: state s becomes s ^ 1.
inline obs_t swapMaternalObs(obs_t o) { return ((o & 5) << 1) | ((o & 10) >> 1); }
// Exchange the father's two homologues: state s becomes s ^ 2.
inline obs_t swapPaternalObs(obs_t o) { return ((o & 3) << 2) | ((o & 12) >> 2); }

}  // namespace qorv
