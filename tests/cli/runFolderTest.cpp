// qorv run into a folder of an earlier run replaces that run as a whole, and
// refuses a folder with files of no run unless --force.
#include <gtest/gtest.h>

#include <set>

#include "cliTestUtil.h"
#include "runFolder.h"

namespace qorv::test {
namespace {

namespace fs = std::filesystem;

std::set<std::string> filesIn(const std::string &dir) {
  std::set<std::string> files;
  for (auto &e : fs::recursive_directory_iterator(dir))
    files.insert(fs::relative(e.path(), dir).generic_string());
  return files;
}

TEST(RunFolder, ALaterRunReplacesTheEarlierOne) {
  TempDir dir;
  const std::string out = dir.file("run");
  // Outbred data: phase files and a group LG1; then an intercross whose markers
  // stay unlinked at LOD 100: no phase files, no LG1.
  ASSERT_EQ(runQorv({"run", exampleFile("outbred.txt"), "-d", out, "-q", "--threads", "1"}).status, 0);
  std::set<std::string> first = filesIn(out);
  for (const char *f : {"phases.txt", "phased.txt", "LG1", "LG1/report.tsv", ".qorv-run"})
    EXPECT_TRUE(first.count(f)) << f;
  // A temporary that a killed run left beside one of its files goes too.
  ASSERT_TRUE(writeFile(out + "/LG1/report.tsv.tmpAbC123", "half"));

  runResult_t res =
      runQorv({"run", exampleFile("intercross.txt"), "-d", out, "-q", "--lod", "100", "--threads", "1"});
  ASSERT_EQ(res.status, 0) << res.err;
  const std::set<std::string> second = {".qorv-run", "groups.tsv", "index.html", "overview.svg",
                                        "pairs.tsv", "rf.svg",     "run.tsv"};
  EXPECT_EQ(filesIn(out), second);
  std::vector<std::string> listed = readLines(out + "/.qorv-run");
  EXPECT_EQ(
      std::set<std::string>(listed.begin() + 1, listed.end()),
      std::set<std::string>({"groups.tsv", "index.html", "overview.svg", "pairs.tsv", "rf.svg", "run.tsv"}));
}

TEST(RunFolder, OtherFilesRefuseTheFolderUnlessForced) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("notes.txt"), "mine\n"));
  std::vector<std::string> args = {"run", exampleFile("intercross.txt"), "-d", dir.path(), "-q", "--threads",
                                   "1"};
  runResult_t res = runQorv(args);
  EXPECT_EQ(res.status, 1);
  EXPECT_EQ(res.err, "Error: the folder " + dir.path() +
                         " holds files that no earlier qorv run wrote there (such as notes.txt); choose "
                         "another folder or add --force to write beside them\n");
  EXPECT_EQ(filesIn(dir.path()), std::set<std::string>({"notes.txt"}));

  args.push_back("--force");
  ASSERT_EQ(runQorv(args).status, 0);
  EXPECT_EQ(readWholeFile(dir.file("notes.txt")), "mine\n");
  // Forced once, a file of no run is still not the run's own: never listed, never removed.
  std::vector<std::string> listed = readLines(dir.file(".qorv-run"));
  EXPECT_EQ(std::count(listed.begin(), listed.end(), "notes.txt"), 0);
  args.pop_back();
  EXPECT_EQ(runQorv(args).status, 1);
}

TEST(RunFolder, AManifestNamesOnlyFilesInsideTheFolder) {
  const std::string header = "# files written by qorv run; a later run into this folder replaces them\n";
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {header + "pairs.tsv\nLG1/map.svg\n\n", true},
      {header, true},
      {"pairs.tsv\n", false},  // no header: not a manifest
      {header + "/etc/passwd\n", false},
      {header + "../other/file\n", false},
      {header + "LG1/../../x\n", false},
      {header + "./pairs.tsv\n", false},
  };
  for (const auto &c : cases) {
    std::set<std::string> names;
    EXPECT_EQ(cli::parseManifest(c.text, &names), c.ok) << c.text;
  }
}

}  // namespace
}  // namespace qorv::test
