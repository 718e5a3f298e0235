/*
 * Manages the storage of map records, converts recombination fractions to centimorgans, brings
 * fitted maps into a canonical form and prints them as a tab-separated report. Whether the parents
 * share an array is recorded only by the equality of two pointers; allocation sets that state, and
 * freeing, normalising and reporting branch on it. Normalisation first evens out the values of a
 * parent that markers say nothing about, then weighs the end intervals against nearby error rates
 * and may reorder markers. The report passes the fractions through the mapping function and leaves
 * the record as it is.
 */
#include "map/map.h"

#include <locale.h>

#include <cmath>
#include <string>
#include <utility>

#include "data/ped.h"
#include "util/atomicFile.h"

namespace qorv {

namespace {

const prob_t MaxDist = 300;

void allocArrays(map_t *map, int numMarks, bool splitRecombs, bool splitErrors) {
  map->numMarks = numMarks;
  map->order = new marker_t *[numMarks];
  // With one marker the length is 0, but each such array still has its own address, so comparing
  // the pointers tells split from shared here too.
  map->recombsMoth = new prob_t[numMarks > 1 ? numMarks - 1 : 0];
  map->recombsFath = splitRecombs ? new prob_t[numMarks > 1 ? numMarks - 1 : 0] : map->recombsMoth;
  map->errorsMoth = new prob_t[numMarks];
  map->errorsFath = splitErrors ? new prob_t[numMarks] : map->errorsMoth;
  map->logLlhd = 0;
}

void copyValues(prob_t *dst, const prob_t *src, int n) {
  for (int i = 0; i < n; i++) dst[i] = src[i];
}

}  // namespace

void allocMap(map_t *map, pedigree_t *ped, int numMarks, int separateParents) {
  map->ped = ped;
  allocArrays(map, numMarks, separateParents != 0, separateParents != 0);
}

void allocSimilarMap(map_t *map, const map_t *model) {
  map->ped = model->ped;
  allocArrays(map, model->numMarks, model->recombsFath != model->recombsMoth,
              model->errorsFath != model->errorsMoth);
}

void copyMap(map_t *dst, const map_t *src) {
  dst->logLlhd = src->logLlhd;
  dst->ped = src->ped;
  dst->numMarks = src->numMarks;
  int n = src->numMarks;
  for (int i = 0; i < n; i++) dst->order[i] = src->order[i];
  // With shared arrays the second copy of a pair writes the same values again, so no test for
  // sharing is needed.
  copyValues(dst->recombsMoth, src->recombsMoth, n - 1);
  copyValues(dst->recombsFath, src->recombsFath, n - 1);
  copyValues(dst->errorsMoth, src->errorsMoth, n);
  copyValues(dst->errorsFath, src->errorsFath, n);
}

void freeMap(map_t *map) {
  delete[] map->order;
  if (map->recombsFath != map->recombsMoth) delete[] map->recombsFath;
  delete[] map->recombsMoth;
  if (map->errorsFath != map->errorsMoth) delete[] map->errorsFath;
  delete[] map->errorsMoth;
}

void swapMaps(map_t *a, map_t *b) { std::swap(*a, *b); }

// A fraction of 0.1 gives 25 ln(1.2 / 0.8), about 10.14 cM. Fractions from 0.5 up are caught first
// because the divisor would be 0 or negative. The last two tests are arranged so that a negative
// fraction and NaN both end as 0.
prob_t theta2DistKosambi(prob_t theta) {
  if (theta >= 0.5) return MaxDist;
  prob_t d = 25 * std::log((1 + 2 * theta) / (1 - 2 * theta));
  if (d > MaxDist) return MaxDist;
  if (d > 0) return d;
  return 0;
}

prob_t theta2Dist(prob_t theta) { return theta2DistKosambi(theta); }

namespace {

// Below this sum of both parents' fractions an interval counts as distance 0
// for the end exchange.
const prob_t ZeroDistSum = 0.00001;

struct inform_t {
  int moth;
  int fath;
};

inform_t informAt(const map_t *map, int pos) {
  inform_t in;
  markerWhereInform(map->order[pos], map->ped->numInds, &in.moth, &in.fath);
  return in;
}

// Markers informative for both parents or for neither keep their two rates.
void normalizeErrors(map_t *map) {
  for (int i = 0; i < map->numMarks; i++) {
    inform_t in = informAt(map, i);
    if (in.moth && !in.fath)
      map->errorsFath[i] = map->errorsMoth[i];
    else if (in.fath && !in.moth)
      map->errorsMoth[i] = map->errorsFath[i];
  }
}

// Looks for the largest error sum above the end interval's sum; on a tie the marker nearer the end
// wins. Example with 5 markers: interval 0 sums to 0.02, the errors of markers 1 and 2 to 0.05 and
// 0.08, interval 1 to 0 and interval 2 to 0.1. The walk picks marker 1, then marker 2, and stops
// at the wide interval 2; markers 0 and 2 change places.
void normalizeFirstEnd(map_t *map) {
  int n = map->numMarks;
  prob_t max = map->recombsMoth[0] + map->recombsFath[0];
  int ndx = 0;
  for (int i = 1; i <= n - 2; i++) {
    prob_t err = map->errorsMoth[i] + map->errorsFath[i];
    if (err > max) {
      max = err;
      ndx = i;
    }
    if (map->recombsMoth[i] + map->recombsFath[i] >= ZeroDistSum) break;
  }
  if (ndx == 0) return;
  // Values and markers must move together: interval 0 takes the error rates of position ndx, and
  // the old end marker, now at ndx, takes the interval's former fractions as its error rates.
  swapRecombError(map, 0, ndx);
  std::swap(map->order[0], map->order[ndx]);
}

// Mirror image of normalizeFirstEnd, which has already run and may have changed order and values.
// Interval n - 2 is the end interval here, and interval m - 1, on the inner side of marker m,
// decides whether the walk goes on.
void normalizeLastEnd(map_t *map) {
  int n = map->numMarks;
  prob_t max = map->recombsMoth[n - 2] + map->recombsFath[n - 2];
  int ndx = n - 1;
  for (int m = n - 2; m >= 1; m--) {
    prob_t err = map->errorsMoth[m] + map->errorsFath[m];
    if (err > max) {
      max = err;
      ndx = m;
    }
    if (map->recombsMoth[m - 1] + map->recombsFath[m - 1] >= ZeroDistSum) break;
  }
  if (ndx == n - 1) return;
  swapRecombError(map, n - 2, ndx);
  std::swap(map->order[ndx], map->order[n - 1]);
}

}  // namespace

void normalizeMap(map_t *map) {
  if (map->numMarks < 3) return;
  // This goes first because the end exchange compares sums over both parents, which a leftover
  // value of an uninformative parent would distort.
  normalizeMapDists(map);
  bool sharedRecombs = map->recombsFath == map->recombsMoth;
  bool sharedErrors = map->errorsFath == map->errorsMoth;
  // With only one pair shared, swapRecombError would pass the single shared value through both
  // parents' swaps, so the ends are left as they are.
  if (sharedRecombs == sharedErrors) normalizeMapEnds(map);
}

void normalizeMapDists(map_t *map) {
  int n = map->numMarks;
  if (n < 3) return;
  if (map->errorsFath != map->errorsMoth) normalizeErrors(map);
  if (map->recombsFath != map->recombsMoth) {
    // Leaving position i to the right crosses interval i, to the left interval i - 1, hence the
    // offsets 0 and -1. With 5 markers the second walk starts at position 4 and writes interval 3
    // first.
    normalizeMapSplitEnd(map, 0, +1, 0, n - 2);
    normalizeMapSplitEnd(map, n - 1, -1, -1, 0);
  }
}

void normalizeMapSplitEnd(map_t *map, int start, int dir, int recombOff, int end) {
  inform_t in = informAt(map, start);
  if (in.moth == in.fath) return;
  // P is the parent the end markers are informative for, Q the other.
  const prob_t *recombsP = in.moth ? map->recombsMoth : map->recombsFath;
  prob_t *undefRecombs = in.moth ? map->recombsFath : map->recombsMoth;
  int i = start;
  for (;;) {
    // Written before the next marker is looked at, so the interval leading to the first marker
    // informative for Q is filled in as well.
    undefRecombs[i + recombOff] = recombsP[i + recombOff];
    if (i + dir == end) return;
    i += dir;
    inform_t next = informAt(map, i);
    // Only information on Q ends the walk; a marker informative for neither parent is passed over.
    if (in.moth ? next.fath : next.moth) return;
  }
}

void normalizeMapEnds(map_t *map) {
  if (map->numMarks < 3) return;
  normalizeFirstEnd(map);
  normalizeLastEnd(map);
}

void swapRecombError(map_t *map, int i, int j) {
  std::swap(map->recombsMoth[i], map->errorsMoth[j]);
  // On shared arrays the paternal exchange would touch the same two values
  // and undo the maternal one.
  if (map->recombsFath == map->recombsMoth && map->errorsFath == map->errorsMoth) return;
  std::swap(map->recombsFath[i], map->errorsFath[j]);
}

namespace {

// The report is a file format: its decimals are points whatever locale the
// host process (a JVM sets one from the environment) has chosen. Switches the
// calling thread alone to the C numeric conventions while it lives.
class CNumericLocale {
 public:
  CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0))) {
    // If newlocale failed, c_ is null and the thread keeps its current locale; the destructor then
    // has nothing to undo.
    if (c_) previous_ = uselocale(c_);
  }
  ~CNumericLocale() {
    if (!c_) return;
    // The thread must leave the locale before it is freed.
    uselocale(previous_);
    freelocale(c_);
  }
  CNumericLocale(const CNumericLocale &) = delete;
  CNumericLocale &operator=(const CNumericLocale &) = delete;

 private:
  locale_t c_;
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace

void writeMapReport(const map_t *map, FILE *fp) {
  CNumericLocale numbers;
  bool splitRecombs = map->recombsFath != map->recombsMoth;
  bool splitErrors = map->errorsFath != map->errorsMoth;
  fputs("name          \t", fp);
  fputs(splitRecombs ? "pos m\tpos f\tdist m\tdist f\t" : "pos\tdist\t", fp);
  fputs(splitErrors ? "error m\terror f\n" : "error\n", fp);
  // Positions add the unrounded distances.
  prob_t totalDistMoth = 0, totalDistFath = 0;
  for (int i = 0; i < map->numMarks; i++) {
    fprintf(fp, "%-14s\t%.1f\t", map->order[i]->name.c_str(), totalDistMoth);
    if (splitRecombs) fprintf(fp, "%.1f\t", totalDistFath);
    // The last marker has no interval after it; reading entry i of the fractions would run past
    // their end.
    if (i == map->numMarks - 1) {
      fputs(splitRecombs ? "--\t--" : "--", fp);
    } else {
      prob_t distMoth = theta2Dist(map->recombsMoth[i]);
      prob_t distFath = theta2Dist(map->recombsFath[i]);
      fprintf(fp, "%.1f", distMoth);
      if (splitRecombs) fprintf(fp, "\t%.1f", distFath);
      // Added after the row is printed, so the first marker stands at 0.0. Two distances of 10.137
      // print as 10.1 each, yet the third marker stands at 20.3.
      totalDistMoth += distMoth;
      totalDistFath += distFath;
    }
    if (splitErrors) fprintf(fp, "\t%.4f", map->errorsMoth[i]);
    inform_t in = informAt(map, i);
    // On shared arrays errorsFath is the common array, so this column serves both layouts.
    fprintf(fp, "\t%.4f\t%c%c\n", map->errorsFath[i], in.moth ? 'm' : ' ', in.fath ? 'f' : ' ');
  }
}

int writeMapReport(const map_t *map, const char *path) {
  bool ok = writeWholeFile(
      path,
      [map](FILE *fp) {
        writeMapReport(map, fp);
        // The stream's error flag stays set once raised, so one test after the last row covers the
        // earlier writes too.
        return !ferror(fp);
      },
      std::string("Couldn't open ") + path + "\n");
  return ok ? 1 : 0;
}

}  // namespace qorv
