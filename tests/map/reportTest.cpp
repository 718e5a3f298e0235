// The map report: header pieces and line layout for shared and split maps.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "common/pedigreeBuilder.h"
#include "common/testUtil.h"
#include "map/map.h"

namespace qorv {
namespace {

using test::CapturedStream;
using test::TempFile;

// Intercross homozygotes tell both parents' homologues apart, backcross
// codes only the mother's, nn x np codes only the father's.
const std::string Both = "18", MothOnly = "5a", FathOnly = "3c", Neither = "ff";

struct ReportMap {
  pedigree_t ped;
  map_t map;
  ReportMap(const std::vector<std::string> &names, const std::vector<std::string> &rows, bool split) {
    int n = (int)rows.size();
    ped = test::pedigreeFromRows(names, test::hexRows(rows));
    allocMap(&map, &ped, n, split);
    for (int i = 0; i < n; i++) map.order[i] = &ped.markers[i];
  }
  ~ReportMap() { freeMap(&map); }
  ReportMap(const ReportMap &) = delete;
  ReportMap &operator=(const ReportMap &) = delete;
};

std::string report(const map_t *map) {
  TempFile out;
  EXPECT_EQ(writeMapReport(map, out.path().c_str()), 1);
  return out.read();
}

TEST(WriteMapReport, SharedExample) {
  ReportMap m({"M1", "M2", "M3"}, {Both, MothOnly, Both}, false);
  m.map.recombsMoth[0] = 0.1;
  m.map.recombsMoth[1] = 0.2;
  m.map.errorsMoth[0] = 0;
  m.map.errorsMoth[1] = 0.0123;
  m.map.errorsMoth[2] = 0;
  EXPECT_EQ(report(&m.map),
            "name          \tpos\tdist\terror\n"
            "M1            \t0.0\t10.1\t0.0000\tmf\n"
            "M2            \t10.1\t21.2\t0.0123\tm \n"
            "M3            \t31.3\t--\t0.0000\tmf\n");
}

TEST(WriteMapReport, SplitExample) {
  ReportMap m({"M1", "M2", "M3"}, {Both, MothOnly, Both}, true);
  const double rM[] = {0.1, 0.2}, rF[] = {0.05, 0.3}, e[] = {0, 0.0123, 0};
  for (int i = 0; i < 2; i++) {
    m.map.recombsMoth[i] = rM[i];
    m.map.recombsFath[i] = rF[i];
  }
  for (int i = 0; i < 3; i++) m.map.errorsMoth[i] = m.map.errorsFath[i] = e[i];
  EXPECT_EQ(report(&m.map),
            "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f\n"
            "M1            \t0.0\t0.0\t10.1\t5.0\t0.0000\t0.0000\tmf\n"
            "M2            \t10.1\t5.0\t21.2\t34.7\t0.0123\t0.0123\tm \n"
            "M3            \t31.3\t39.7\t--\t--\t0.0000\t0.0000\tmf\n");
}

TEST(WriteMapReport, OneMarkerMaps) {
  ReportMap shared({"solo"}, {FathOnly}, false), split({"solo"}, {FathOnly}, true);
  shared.map.errorsMoth[0] = 0;
  split.map.errorsMoth[0] = 0;
  split.map.errorsFath[0] = 0.5;
  EXPECT_EQ(report(&shared.map),
            "name          \tpos\tdist\terror\n"
            "solo          \t0.0\t--\t0.0000\t f\n");
  EXPECT_EQ(report(&split.map),
            "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f\n"
            "solo          \t0.0\t0.0\t--\t--\t0.0000\t0.5000\t f\n");
}

// A long name is printed whole; an unlinked interval counts 300 cM; the
// position adds unrounded distances (10.137 + 10.137 prints 20.3, not 20.2);
// a marker informative for neither parent ends in two blanks.
TEST(WriteMapReport, LongNamesUnlinkedIntervalsAndRunningTotals) {
  ReportMap m({"a_rather_long_marker_name", "B", "C", "D"}, {Both, Neither, Both, Both}, false);
  const double r[] = {0.1, 0.1, 0.5};
  for (int i = 0; i < 3; i++) m.map.recombsMoth[i] = r[i];
  for (int i = 0; i < 4; i++) m.map.errorsMoth[i] = 0;
  EXPECT_EQ(report(&m.map),
            "name          \tpos\tdist\terror\n"
            "a_rather_long_marker_name\t0.0\t10.1\t0.0000\tmf\n"
            "B             \t10.1\t10.1\t0.0000\t  \n"
            "C             \t20.3\t300.0\t0.0000\tmf\n"
            "D             \t320.3\t--\t0.0000\tmf\n");
}

TEST(WriteMapReport, EmptyMapGetsHeaderOnly) {
  ReportMap m({"x"}, {Both}, true);
  m.map.numMarks = 0;
  EXPECT_EQ(report(&m.map), "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f\n");
  m.map.numMarks = 1;
}

TEST(WriteMapReport, StreamIsLeftOpenAndPathFailureIsReported) {
  ReportMap m({"M1", "M2"}, {Both, Both}, false);
  m.map.recombsMoth[0] = 0.2;
  m.map.errorsMoth[0] = m.map.errorsMoth[1] = 0;
  TempFile out;
  FILE *fp = fopen(out.path().c_str(), "w");
  ASSERT_NE(fp, nullptr);
  writeMapReport(&m.map, fp);
  EXPECT_GE(fputs("after\n", fp), 0);
  fclose(fp);
  EXPECT_EQ(out.read(), report(&m.map) + "after\n");

  std::string path = out.path() + ".missing/dir/report.txt";
  CapturedStream err(stderr);
  EXPECT_EQ(writeMapReport(&m.map, path.c_str()), 0);
  EXPECT_EQ(err.text(), "Couldn't open " + path + "\n");
  EXPECT_EQ(fopen(path.c_str(), "r"), nullptr);
}

}  // namespace
}  // namespace qorv

namespace qorv {
namespace {

// A locale whose decimal separator is a comma, compiled into a temporary
// directory with the system's locale sources; empty when that is not possible.
std::string commaLocaleDir() {
  char dirTemplate[] = "/tmp/qorvlocaleXXXXXX";
  if (!mkdtemp(dirTemplate)) return "";
  std::string dir = dirTemplate;
  std::string command = "localedef -i de_DE -f UTF-8 " + dir + "/de_DE.UTF-8 >/dev/null 2>&1";
  if (system(command.c_str()) != 0) return "";
  return dir;
}

TEST(WriteMapReport, DecimalPointsWhateverTheHostLocale) {
  std::string dir = commaLocaleDir();
  if (dir.empty()) GTEST_SKIP() << "no de_DE locale sources (Debian package locales) on this machine";
  setenv("LOCPATH", dir.c_str(), 1);
  // glibc keeps the data of a loaded locale for the life of the process; that is not a leak of ours.
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();
#endif
  locale_t comma = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  unsetenv("LOCPATH");
  ASSERT_NE(comma, static_cast<locale_t>(0));
  locale_t previous = uselocale(comma);
  char probe[16];
  snprintf(probe, sizeof probe, "%.1f", 0.5);
  EXPECT_STREQ(probe, "0,5");  // the locale is really in force

  ReportMap m({"M1", "M2"}, {Both, Both}, false);
  m.map.recombsMoth[0] = 0.1;
  m.map.errorsMoth[0] = m.map.errorsMoth[1] = 0;
  std::string text = report(&m.map);
  uselocale(previous);
  freelocale(comma);
  system(("rm -rf " + dir).c_str());
  EXPECT_EQ(text,
            "name          \tpos\tdist\terror\n"
            "M1            \t0.0\t10.1\t0.0000\tmf\n"
            "M2            \t10.1\t--\t0.0000\tmf\n");
}

}  // namespace
}  // namespace qorv
