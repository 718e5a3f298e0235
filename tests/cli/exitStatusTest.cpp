// Exit statuses and messages of qorv: 0 on success (and for --help), 1 when
// an input or output file cannot be used, 2 when the command line is wrong.
#include <gtest/gtest.h>

#include "cliTestUtil.h"

namespace qorv::test {
namespace {

// One row of the table below: a command line, and the status and message it must end in.
struct exitCase_t {
  std::vector<std::string> args;  // "@DIR" stands for a fresh folder, "@BAD" for a bad data file
  int status;
  std::string stderrHas;  // a piece of the explanation; empty: anything
};

// Runs each row in a folder and with a bad file of its own, so no row sees what another one wrote.
TEST(CliExitStatus, EveryKindOfBadArgumentOrFile) {
  const std::string good = exampleFile("intercross.txt");  // markers ic1 .. ic6
  // Status 2 marks what the command line alone shows to be wrong, status 1 what needs a file to
  // find out. The row with both --markers and --order names an order file that does not exist and
  // still expects 2: the clash has to be reported before the file is opened.
  const std::vector<exitCase_t> cases = {
      {{}, 2, "A subcommand is required"},
      {{"bogus"}, 2, ""},
      {{"twopoint", good}, 2, "--output is required"},
      {{"twopoint", good, "-o", "@DIR/p.tsv", "--frobnicate"}, 2, ""},
      {{"twopoint", "@DIR/missing.txt", "-o", "@DIR/p.tsv"}, 1, "Couldn't open file"},
      {{"twopoint", "@BAD", "-o", "@DIR/p.tsv"}, 1, "Unknown file type in"},
      {{"twopoint", good, "-o", "@DIR/no/such/folder/p.tsv"}, 1, "Error: cannot write"},
      {{"twopoint", good, "--order", "@DIR/missing.txt", "-o", "@DIR/p.tsv"}, 1, "Couldn't read order file"},
      {{"phase", good}, 2, "--output is required"},
      {{"phase", "@BAD", "-o", "@DIR/ph.txt"}, 1, "Unknown file type in"},
      {{"phase", exampleFile("outbred.txt"), "-o", "@DIR/no/such/folder/ph.txt"}, 1, "Error: cannot write"},
      {{"groups", good, "--lod", "abc", "-o", "@DIR/g.tsv"}, 2, ""},
      {{"groups", good, "--lod", "-1", "-o", "@DIR/g.tsv"}, 2, ""},
      {{"groups", "@BAD", "-o", "@DIR/g.tsv"}, 1, "Unknown file type in"},
      {{"map", good, "--markers", "ic1,ic2", "--order", "@DIR/o.txt", "-o", "@DIR/r.tsv"}, 2, "excludes"},
      {{"map", good, "--build", "--improve", "-o", "@DIR/r.tsv"}, 2, "excludes"},
      {{"map", good, "--markers", "ic1,nosuch", "-o", "@DIR/r.tsv"}, 1, "no marker named nosuch"},
      {{"map", good, "--markers", "ic1,ic2,ic1", "-o", "@DIR/r.tsv"}, 1, "marker ic1 is listed twice"},
      {{"map", good, "--order", "@DIR/missing.txt", "-o", "@DIR/r.tsv"}, 1, "Couldn't read order file"},
      {{"map", good, "-o", "@DIR/no/such/folder/r.tsv"}, 1, "Error: cannot write"},
      {{"run", good}, 2, "--dir is required"},
      {{"run", "@BAD", "-d", "@DIR/out"}, 1, "Unknown file type in"},
      {{"run", good, "-d", "@BAD/out"}, 1, "Error: cannot create the folder"},
  };
  for (const exitCase_t &c : cases) {
    TempDir dir;
    TempFile bad("data type f3 intercross\n2 1\nm AB\n");
    std::vector<std::string> args;
    std::string shown;
    // Each argument is taken by value, since the placeholders are replaced in the copy and the
    // table is const.
    for (std::string a : c.args) {
      // A search from position 0 that must match there is a test for a prefix, and the four
      // characters of the placeholder are cut off: @DIR/p.tsv becomes p.tsv in the fresh folder.
      // @BAD/out becomes a path below a regular file, where no folder can be created.
      if (a.rfind("@DIR", 0) == 0) a = dir.path() + a.substr(4);
      if (a.rfind("@BAD", 0) == 0) a = bad.path() + a.substr(4);
      args.push_back(a);
      shown += " " + a;
    }
    SCOPED_TRACE("qorv" + shown);
    runResult_t res = runQorv(args);
    EXPECT_EQ(res.status, c.status) << res.err;
    // An empty piece is found at position 0 of any text, so such rows check the status only.
    EXPECT_NE(res.err.find(c.stderrHas), std::string::npos) << res.err;
  }
}

TEST(CliExitStatus, HelpForTheProgramAndEverySubcommand) {
  for (const char *cmd : {"", "twopoint", "phase", "groups", "map", "run"}) {
    SCOPED_TRACE(cmd);
    std::vector<std::string> args;
    // The empty name stands for qorv itself; it must not be passed on as an empty argument.
    if (*cmd) args.push_back(cmd);
    args.push_back("--help");
    runResult_t res = runQorv(args);
    EXPECT_EQ(res.status, 0);
    EXPECT_NE(res.out.find("Usage:"), std::string::npos) << res.out;
    EXPECT_NE(res.out.find("Exit status: 0 on success, 1 when"), std::string::npos) << res.out;
  }
}

TEST(CliExitStatus, WarningsOfTheReaderDoNotFailTheCommand) {
  // A declared marker count above the markers present is only a warning.
  TempFile data("data type f2 intercross\n4 3\n*a AHBA\n*b AHBB\n");
  TempDir dir;
  runResult_t res = runQorv({"twopoint", data.path(), "-o", dir.file("p.tsv")});
  EXPECT_EQ(res.status, 0) << res.err;
  EXPECT_NE(res.err.find("Warning: File supposed to have 3 markers, but only has 2"), std::string::npos)
      << res.err;
  // Two rows are the header and the single pair of a and b.
  EXPECT_EQ(readTsv(dir.file("p.tsv")).size(), 2u);
}

}  // namespace
}  // namespace qorv::test
