// Export of a run folder: the R/qtl CSV (F2 codes, four-way codes of an
// outbred family), the MapChart text, run.json, and refusals naming the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/testUtil.h"
#include "requests/exportRequest.h"

namespace qorv {
namespace {

using test::CapturedStream;

// A folder laid out as `qorv run` leaves it, written by hand.
class runFolder_t {
 public:
  // mkdtemp replaces the XXXXXX in place, so it needs a writable string, and `pattern` then holds
  // the name of the folder it created.
  runFolder_t() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-export-XXXXXX").string();
    path_ = mkdtemp(&pattern[0]) ? pattern : "";
  }
  ~runFolder_t() {
    // The error_code overload reports failure through `ec` instead of throwing, so a failed
    // cleanup cannot throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The parent folder is created first because ofstream does not create directories, which names
  // such as LG1/report.tsv need. The stream is a temporary, so the text is flushed and closed by
  // the end of the statement. Writing the same name again replaces the file, which the refusal
  // test uses to break a good run.
  void write(const std::string &name, const std::string &text) const {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + name).parent_path());
    std::ofstream(path_ + "/" + name) << text;
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// `data` goes into the page as given, so the caller must escape it for HTML first. An empty
// `groupRows` leaves the second table without rows.
std::string indexHtml(const std::string &data, const std::string &groupRows) {
  return "<table>\n<tr><th>Data file</th><td>" + data +
         "</td></tr>\n<tr><th>Linkage groups</th><td>2 (LOD threshold 3.5)</td></tr>\n</table>\n<table>\n" +
         groupRows + "</table>\n";
}

// A backcross run: groups 1 (two markers) and 3 (two), marker b5 unlinked as group 2.
void writeBackcrossRun(const runFolder_t &run) {
  // Each character after a marker name is one individual, so b1 is A, H and missing for
  // individuals 1 to 3. The file name has a space and an ampersand on purpose: index.html holds it
  // escaped, run.tsv holds it raw.
  run.write("data & more.txt", "data type f2 backcross\n3 5\n*b1 AH-\n*b2 AAH\n*b5 HHH\n*b3 HAA\n*b4 -HA\n");
  run.write("index.html",
            indexHtml(run.path() + "/data &amp; more.txt",
                      "<tr><td><a href=\"#LG1\">LG1</a></td><td class=\"num\">2</td><td class=\"num\">"
                      "12.5</td><td class=\"num\">-10.250</td><td>files</td></tr>\n"
                      "<tr><td><a href=\"#LG3\">LG3</a></td><td class=\"num\">2</td><td class=\"num\">"
                      "3.0</td><td class=\"num\">-4.500</td><td>files</td></tr>\n"));
  run.write("run.tsv", "data\t" + run.path() + "/data & more.txt\npopulation\tF2 backcross\nlod\t3.5\n");
  run.write("groups.tsv", "group\tmarker\n1\tb1\n1\tb2\nunlinked\tb5\n3\tb3\n3\tb4\n");
  // b2 stands before b1 here, the reverse of the data file and groups.tsv, so an export that took
  // its marker order from either of those would fail the comparison.
  run.write("LG1/report.tsv",
            "name          \tpos\tdist\terror\n"
            "b2            \t0.0\t12.5\t0.0100\tm \n"
            "b1            \t12.5\t--\t0.0000\tm \n");
  run.write("LG3/report.tsv",
            "name          \tpos\tdist\terror\n"
            "b3            \t0.0\t3.0\t0.0000\tm \n"
            "b4            \t3.0\t--\t0.0200\tm \n");
}

// Reads the run and exports it with stderr captured. If reading fails, exportRun is not called and
// `text` keeps its earlier content. `err` is replaced on each call, so it holds the messages of
// that call alone.
bool exportOf(const std::string &dir, const std::string &format, std::string *text, std::string *err,
              const std::string &data = "") {
  CapturedStream capture(stderr);
  runInfo_t info;
  bool ok = readRunInfo(dir, data, &info) && exportRun(info, format, text);
  *err = capture.text();
  return ok;
}

TEST(ExportRequest, BackcrossRunAsRqtlCsvMapChartAndJson) {
  runFolder_t run;
  writeBackcrossRun(run);
  std::string text, err;
  ASSERT_TRUE(exportOf(run.path(), "rqtl", &text, &err)) << err;
  // Below the names come the group number and the position of each marker, then one row per
  // individual. Individual 1 has A at b2, A at b1, H at b3 and a missing b4, hence "1,A,A,H,-".
  // The unlinked b5 gets no column.
  EXPECT_EQ(text,
            "id,b2,b1,b3,b4\n"
            ",1,1,3,3\n"
            ",0.0,12.5,0.0,3.0\n"
            "1,A,A,H,-\n"
            "2,A,H,A,H\n"
            "3,H,-,A,A\n");
  ASSERT_TRUE(exportOf(run.path(), "mapchart", &text, &err)) << err;
  EXPECT_NE(text.find("\ngroup LG1\nb2 0.0\nb1 12.5\n\ngroup LG3\nb3 0.0\nb4 3.0\n"), std::string::npos)
      << text;
  ASSERT_TRUE(exportOf(run.path(), "json", &text, &err)) << err;
  // Fragments are compared because the data path contains the random folder name. The population
  // is expected in the spelling of the data file's header, not that of run.tsv.
  for (const char *part :
       {"\"version\": \"", "\"data\": \"", "data & more.txt\"", "\"population\": \"f2 backcross\"",
        "\"settings\": {\"lod\": 3.5, \"split\": false}", "{\"name\": \"LG3\", \"log10Likelihood\": -4.500,",
        "{\"name\": \"b4\", \"position\": 3.0, \"error\": 0.0200}", "\"unlinked\": [\"b5\"]"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
  EXPECT_EQ(text.find("seed"), std::string::npos);  // a run records no seed
}

TEST(ExportRequest, OutbredRunUsesFourWayCodesAndTheMeanMap) {
  runFolder_t run;
  // The phased data as a run writes it: hexadecimal state sets, every one of them.
  run.write("phased.txt", "data type f2 intercross\n16 1\n*o1 -123456789abcdef\n");
  // The data file named here is not written into the folder; the codes expected below are those of
  // phased.txt.
  run.write("index.html", indexHtml("elsewhere.txt", ""));
  run.write("run.tsv", "data\telsewhere.txt\n");
  run.write("groups.tsv", "group\tmarker\n1\to1\n1\to2\n");
  run.write("LG1/report.tsv",
            "name          \tpos m\tpos f\tdist m\tdist f\terror m\terror f\n"
            "o1            \t0.0\t0.0\t10.0\t5.0\t0.0000\t0.0000\tmf\n");
  std::string text, err;
  ASSERT_TRUE(exportOf(run.path(), "rqtl", &text, &err)) << err;
  // Each hexadecimal digit is a set of states with bit 0 for AC, 1 for BC, 2 for AD and 3 for BD.
  // Digit 3 is AC or BC, which is C whatever the mother gave, so code 7; digit 7 excludes only BD,
  // so code 14; digit f excludes nothing and comes out as missing.
  std::vector<std::string> codes;
  std::istringstream rows(text);
  std::string line;
  for (int n = 0; std::getline(rows, line); n++) {
    // Skips the three heading rows and cuts the individual's number; with a single marker, the
    // rest of the row is its code.
    if (n >= 3) codes.push_back(line.substr(line.find(',') + 1));
  }
  // Mother AB, father CD: 1 AC, 2 BC, 3 AD, 4 BD, 5 A, 6 B, 7 C, 8 D, 9 AC/BD, 10 AD/BC, 11-14 "not" one.
  EXPECT_EQ(codes, (std::vector<std::string>{"-", "1", "2", "7", "3", "5", "10", "14", "4", "9", "6", "13",
                                             "8", "12", "11", "-"}));
  ASSERT_TRUE(exportOf(run.path(), "mapchart", &text, &err)) << err;
  EXPECT_NE(text.find("group LG1_mother\no1 0.0\n"), std::string::npos);
  EXPECT_NE(text.find("group LG1_father\no1 0.0\n"), std::string::npos);
}

// The damage accumulates in one folder, so the order of the steps matters: each file broken later
// must be the one reported despite what was broken before it.
TEST(ExportRequest, RefusalsNameTheFile) {
  runFolder_t run;
  writeBackcrossRun(run);
  std::string text, err;
  EXPECT_FALSE(exportOf(run.path() + "/nothing", "json", &text, &err));
  EXPECT_NE(err.find("nothing/run.tsv"), std::string::npos) << err;
  EXPECT_FALSE(exportOf(run.path(), "rqtl", &text, &err, run.path() + "/missing.txt"));
  EXPECT_NE(err.find("missing.txt of the run"), std::string::npos) << err;
  EXPECT_NE(err.find("--data"), std::string::npos) << err;
  // This data file has b1 but not b2, and b2 comes first in the LG1 report, so b2 is the marker
  // named.
  run.write("other.txt", "data type f2 backcross\n3 1\n*b1 AH-\n");
  EXPECT_FALSE(exportOf(run.path(), "rqtl", &text, &err, run.path() + "/other.txt"));
  EXPECT_NE(err.find("has no marker b2 of group LG1"), std::string::npos) << err;
  run.write("LG3/report.tsv", "name\tpos\tdist\terror\nb3\tzero\t3.0\t0.0\tm\n");
  EXPECT_FALSE(exportOf(run.path(), "json", &text, &err));
  EXPECT_NE(err.find("LG3/report.tsv, line 2: expected a marker name, positions and error rates"),
            std::string::npos)
      << err;
  // LG3/report.tsv is still broken here, so this also requires the bad heading of groups.tsv to be
  // reported.
  run.write("groups.tsv", "grp\tmarker\n");
  EXPECT_FALSE(exportOf(run.path(), "json", &text, &err));
  EXPECT_NE(err.find("groups.tsv, line 1"), std::string::npos) << err;
}

}  // namespace
}  // namespace qorv
