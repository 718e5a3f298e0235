#include "pairs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cliCommon.h"
#include "progress.h"
#include "util/fastText.h"

namespace qorv::cli {

twoPointMatrix_t computePairs(const pedigree_t *ped, bool progress, int threads) {
  progress_t bar;
  progressBegin(&bar, "two-point", progress && ped->numMarks > 1);
  pairProgress_t report;
  if (progress) {
    report = [&bar](long done, long total) { progressUpdate(&bar, static_cast<double>(done) / total); };
  }
  twoPointMatrix_t matrix = computePairMatrix(ped, threads, report);
  progressEnd(&bar);
  return matrix;
}

namespace {

const char PairsHeader[] = "marker1\tmarker2\ttheta\tlod\tcM\n";

// A value with Precision decimals as printf("%.Nf") writes it, NA when NaN.
// The precision is a constant, so the fixed-point text divides by constants.
template <int Precision>
char *writeValue(char *out, double value) {
  if (!std::isnan(value)) return writeFixedAt<Precision>(out, value);
  *out++ = 'N';
  *out++ = 'A';
  return out;
}

// The most a line's three numbers ("\ttheta\tlod\tcM\n") can take.
const size_t NumbersTextMax = 3 * (FixedTextMax + 1) + 1;

// The text of a line's three numbers, written once.
char *writeNumbers(char *out, double theta, double lod, double dist) {
  *out++ = '\t';
  out = writeValue<4>(out, theta);
  *out++ = '\t';
  out = writeValue<3>(out, lod);
  *out++ = '\t';
  out = writeValue<2>(out, dist);
  *out++ = '\n';
  return out;
}

// The numbers' texts of the calling thread by the bits of the three values:
// the pairs of a table share a few estimates (those of the few class counts
// of a population), so most lines copy their numbers from here. Texts that
// do not fit an entry are not kept.
struct numbersMemoEntry_t {
  uint64_t bits[3] = {0, 0, 0};
  unsigned char length = 0;  // 0: empty
  char text[39];
};
// A remembered text is copied whole (see writeNumbersRemembered), into room
// for any text of the three numbers.
static_assert(sizeof(numbersMemoEntry_t::text) <= NumbersTextMax,
              "an entry fits the room of a line's numbers");
const int NumbersMemoBits = 12;

// Writes writeNumbers's text for the values at `end`, through the memo
// (`end` has room for NumbersTextMax bytes).
char *writeNumbersRemembered(char *end, double theta, double lod, double dist) {
  thread_local std::vector<numbersMemoEntry_t> memo;  // made on first use: most threads never write a table
  if (memo.empty()) memo.resize(size_t(1) << NumbersMemoBits);
  uint64_t bits[3];
  std::memcpy(&bits[0], &theta, sizeof theta);
  std::memcpy(&bits[1], &lod, sizeof lod);
  std::memcpy(&bits[2], &dist, sizeof dist);
  uint64_t h = bits[0] * 0x9e3779b97f4a7c15ull ^ bits[1] * 0xc2b2ae3d27d4eb4full ^ bits[2];
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  numbersMemoEntry_t &e = memo[h >> (64 - NumbersMemoBits)];
  if (e.length && e.bits[0] == bits[0] && e.bits[1] == bits[1] && e.bits[2] == bits[2]) {
    // Copying the whole entry, a fixed length, is cheaper than copying its
    // text's own length; the bytes past the text are overwritten next.
    std::memcpy(end, e.text, sizeof e.text);
    return end + e.length;
  }
  char *start = end;
  end = writeNumbers(end, theta, lod, dist);
  size_t length = static_cast<size_t>(end - start);
  if (length <= sizeof e.text) {
    std::memcpy(e.bits, bits, sizeof bits);
    std::memcpy(e.text, start, length);
    e.length = static_cast<unsigned char>(length);
  }
  return end;
}

// Lines of the table made one after another in a buffer of the calling
// thread and appended to a string a row at a time: a string append per line
// took a tenth of a one-thread run. One at a time on a thread: they share
// its buffer.
class pairLines_t {
 public:
  void add(const std::string &name1, const std::string &name2, double theta, double lod, double dist) {
    size_t room = name1.size() + name2.size() + 1 + NumbersTextMax;
    if (used_ + room > buffer_.size()) buffer_.resize(std::max(2 * buffer_.size(), used_ + room));
    char *end = buffer_.data() + used_;
    end = std::copy(name1.begin(), name1.end(), end);
    *end++ = '\t';
    end = std::copy(name2.begin(), name2.end(), end);
    end = writeNumbersRemembered(end, theta, lod, dist);
    used_ = static_cast<size_t>(end - buffer_.data());
  }
  // Appends the lines made so far to `out` and starts again.
  void moveTo(std::string &out) {
    out.append(buffer_.data(), used_);
    used_ = 0;
  }

 private:
  std::vector<char> &buffer_ = threadBuffer();
  size_t used_ = 0;

  // Kept for the thread's next rows: most threads never write a table.
  static std::vector<char> &threadBuffer() {
    thread_local std::vector<char> buffer;
    return buffer;
  }
};

}  // namespace

bool pairsTsvPieces(const twoPointMatrix_t &matrix, const std::vector<int> &order,
                    const std::function<bool(const std::string &)> &put) {
  const size_t pieceBytes = 1 << 20;
  std::string out = PairsHeader;
  pairLines_t lines;
  for (size_t a = 0; a < order.size(); a++) {
    for (size_t b = a + 1; b < order.size(); b++) {
      int i = order[a], j = order[b];
      int hi = std::max(i, j), lo = std::min(i, j);
      lines.add(matrix.names[i], matrix.names[j], matrix.thetas[hi][lo], matrix.lods[hi][lo],
                pairDist(matrix, hi, lo));
    }
    lines.moveTo(out);
    if (out.size() >= pieceBytes) {
      if (!put(out)) return false;
      out.clear();
    }
  }
  return put(out);
}

std::string pairsTsv(const twoPointMatrix_t &matrix, const std::vector<int> &order) {
  std::string all;
  pairsTsvPieces(matrix, order, [&all](const std::string &piece) {
    all += piece;
    return true;
  });
  return all;
}

bool writePairsTsv(const std::string &path, const twoPointMatrix_t &matrix, const std::vector<int> &order) {
  return writeOutput(path, [&](FILE *fp) {
    return pairsTsvPieces(matrix, order, [fp](const std::string &piece) {
      return fwrite(piece.data(), 1, piece.size(), fp) == piece.size();
    });
  });
}

bool writePairsStreamed(const pedigree_t *ped, const std::string &path, bool progress, int threads,
                        long *unknown) {
  int n = std::min(ped->numMarks, static_cast<int>(ped->markers.size()));
  progress_t bar;
  progressBegin(&bar, "two-point", progress && n > 1);
  long total = static_cast<long>(n) * (n - 1) / 2, done = 0;
  // The lines of a row are made on the thread that estimated it; only the
  // writing is left to this one.
  // A pair no individual is informative for is unknown, as in the matrix.
  long numUnknown = 0;
  auto render = [ped, n](int a, const prob_t *thetas, const prob_t *lods, const prob_t *dists,
                         const unsigned char *known, std::string *text) {
    const std::string &first = ped->markers[a].name;
    pairLines_t lines;
    for (int b = a + 1; b < n; b++) {
      if (known[b])
        lines.add(first, ped->markers[b].name, thetas[b], lods[b], dists[b]);
      else
        lines.add(first, ped->markers[b].name, NAN, NAN, NAN);
    }
    lines.moveTo(*text);
  };
  bool ok = writeOutput(path, [&](FILE *fp) {
    // A row is kilobytes of text already: stdio's buffer would only copy it
    // once more on this thread, which every other row waits for.
    setvbuf(fp, nullptr, _IONBF, 0);
    if (fputs(PairsHeader, fp) == EOF) return false;
    return computeTwoPointsByFirst(ped, threads, render, [&](int a, const std::string &text, int rowUnknown) {
      if (fwrite(text.data(), 1, text.size(), fp) != text.size()) return false;
      numUnknown += rowUnknown;
      done += n - 1 - a;
      if (progress && total > 0) progressUpdate(&bar, static_cast<double>(done) / total);
      return true;
    });
  });
  progressEnd(&bar);
  if (unknown) *unknown = numUnknown;
  return ok;
}

std::string groupsTsv(const twoPointMatrix_t &matrix, const std::vector<std::vector<int>> &groups) {
  // A marker linked to no other is no group: it is listed as unlinked, after
  // the groups (which come largest first, so the numbers stay those of the groups).
  std::string out = "group\tmarker\n", unlinked;
  for (size_t g = 0; g < groups.size(); g++) {
    if (groups[g].size() == 1) {
      unlinked += "unlinked\t" + matrix.names[groups[g][0]] + "\n";
      continue;
    }
    for (int k : groups[g]) out += strPrintf("%d\t%s\n", static_cast<int>(g) + 1, matrix.names[k].c_str());
  }
  return out + unlinked;
}

}  // namespace qorv::cli
