// Whole-or-nothing output files: the target changes only on commit, and every
// failure leaves it as it was with a reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/atomicFile.h"
#include "util/backgroundSync.h"

namespace qorv {
namespace {

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "qorv-atomic-XXXXXX").string();
    ASSERT_NE(mkdtemp(&pattern[0]), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string file(const std::string &name) const { return dir_ + "/" + name; }
  static std::string read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void write(const std::string &path, const std::string &text) { std::ofstream(path) << text; }
  // Entries of the folder: a temporary left behind would show here.
  size_t entries() const {
    size_t n = 0;
    for (auto &e : std::filesystem::directory_iterator(dir_)) n += !e.path().empty();
    return n;
  }

  std::string dir_;
};

TEST_F(AtomicFile, TargetChangesOnlyOnCommit) {
  const std::string target = file("out.txt");
  write(target, "old\n");
  atomicFile_t out;
  ASSERT_TRUE(out.open(target)) << out.error();
  fputs("new contents\n", out.stream());
  ASSERT_EQ(fflush(out.stream()), 0);
  EXPECT_EQ(read(target), "old\n");  // written, not yet committed
  EXPECT_EQ(entries(), 2u);          // the target and its temporary
  ASSERT_TRUE(out.finish()) << out.error();
  EXPECT_EQ(read(target), "old\n");  // finished, still not renamed
  ASSERT_TRUE(out.commit()) << out.error();
  EXPECT_EQ(read(target), "new contents\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, AbandonAndDestructionKeepTheOldFile) {
  const std::string target = file("out.txt");
  write(target, "old\n");
  {
    atomicFile_t out;
    ASSERT_TRUE(out.open(target));
    fputs("half", out.stream());
    out.abandon();
    EXPECT_EQ(out.stream(), nullptr);
  }
  {
    atomicFile_t out;  // destroyed after finish() without a commit
    ASSERT_TRUE(out.open(target));
    fputs("half", out.stream());
    ASSERT_TRUE(out.finish());
  }
  EXPECT_EQ(read(target), "old\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, SpecialFilesAreWrittenDirectly) {
  // /dev/null cannot be replaced by a rename; it is written in place.
  std::string error;
  EXPECT_TRUE(writeFileAtomically("/dev/null", "anything\n", &error)) << error;
  EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
}

TEST_F(AtomicFile, FailuresNameTheFileAndTheReason) {
  struct failCase_t {
    std::string path;
    std::string reason;
  };
  const failCase_t cases[] = {
      {"/dev/full", "No space left on device"},
      {file("no/such/folder/out.txt"), "No such file or directory"},
  };
  for (const failCase_t &c : cases) {
    SCOPED_TRACE(c.path);
    std::string error;
    EXPECT_FALSE(writeFileAtomically(c.path, std::string(100000, 'x'), &error));
    EXPECT_EQ(error, c.path + ": " + c.reason);
  }
  EXPECT_EQ(entries(), 0u);
}

TEST_F(AtomicFile, WriteWholeFileReportsOneLine) {
  const std::string target = file("out.txt");
  write(target, "old\n");
  testing::internal::CaptureStderr();
  // A writer that fails on its own has said why; nothing more is added.
  EXPECT_FALSE(writeWholeFile(target, [](FILE *) { return false; }));
  EXPECT_FALSE(writeWholeFile(
      file("none/x"), [](FILE *) { return true; }, "Couldn't open x\n"));
  EXPECT_FALSE(writeWholeFile("/dev/full", [](FILE *fp) { return fputs("x", fp) >= 0; }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Couldn't open x\nError: cannot write /dev/full: No space left on device\n");
  EXPECT_EQ(read(target), "old\n");
  EXPECT_TRUE(writeWholeFile(target, [](FILE *fp) { return fputs("new\n", fp) >= 0; }));
  EXPECT_EQ(read(target), "new\n");
}

TEST_F(AtomicFile, NewFilesFollowTheUmask) {
  for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
    SCOPED_TRACE(mask);
    const std::string target = file("perm" + std::to_string(mask));
    mode_t previous = umask(mask);
    std::string error;
    bool ok = writeFileAtomically(target, "x", &error);
    umask(previous);
    ASSERT_TRUE(ok) << error;
    struct stat info;
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  }
}

TEST_F(AtomicFile, LargeFilesCommitWholeOrNotAtAll) {
  // Several MiB in pieces of every size cross the stream's buffer and start
  // the background syncs; the bytes must come out exactly as written.
  const std::string target = file("big.txt");
  write(target, "old\n");
  std::string expected;
  for (size_t k = 0; expected.size() < (size_t(5) << 20) + 17; k++)
    expected += std::string(k % 4099, static_cast<char>('a' + k % 26)) + "\n";
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "committed" : "abandoned");
    atomicFile_t out;
    ASSERT_TRUE(out.open(target)) << out.error();
    for (size_t at = 0, piece = 1; at < expected.size(); at += piece, piece = piece * 7 % 65537 + 1)
      ASSERT_EQ(fwrite(expected.data() + at, 1, std::min(piece, expected.size() - at), out.stream()),
                std::min(piece, expected.size() - at));
    if (keep) {
      ASSERT_TRUE(out.commit()) << out.error();
      EXPECT_TRUE(read(target) == expected);
    } else {
      out.abandon();
      EXPECT_EQ(read(target), "old\n");
    }
    EXPECT_EQ(entries(), 1u);
  }
}

TEST_F(AtomicFile, BackgroundWriterKeepsTheOrderAndTheFirstFailure) {
  // Tiny pieces and queues make the writer wait for room and the helper
  // for work all the time; the bytes must still come out in order.
  std::string text;
  for (int k = 0; k < 3000; k++) text += std::to_string(k) + (k % 17 ? " " : "\n");
  struct writerCase_t {
    size_t pieceBytes, maxPieces;
  };
  for (const writerCase_t &c : {writerCase_t{7, 1}, writerCase_t{64, 3}, writerCase_t{1 << 20, 8}}) {
    SCOPED_TRACE(c.pieceBytes);
    const std::string path = file("pieces" + std::to_string(c.pieceBytes));
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    backgroundWriter_t writer(fd, c.pieceBytes, c.maxPieces, 100);
    for (size_t at = 0, piece = 1; at < text.size(); at += piece, piece = piece % 23 + 1)
      ASSERT_TRUE(writer.write(text.data() + at, std::min(piece, text.size() - at)));
    EXPECT_EQ(writer.finish(), 0);
    close(fd);
    EXPECT_TRUE(read(path) == text);
  }
  // A descriptor that cannot be written: on the caller's thread (less than a
  // piece) and on the helper's, the failure is reported by finish().
  for (size_t bytes : {size_t(5), size_t(1000)}) {
    SCOPED_TRACE(bytes);
    const std::string path = file("readonly");
    write(path, "");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    backgroundWriter_t writer(fd, 16, 2, 1 << 20);
    for (size_t k = 0; k < bytes; k++) writer.write("x", 1);
    EXPECT_EQ(writer.finish(), EBADF);
    EXPECT_FALSE(writer.write("x", 1));
    close(fd);
  }
}

TEST(BackgroundSync, SyncsEachStretchAndKeepsTheFirstFailure) {
  // A pipe cannot be synced, so every sync that runs fails: the error shows
  // whether one ran, and that stop() reports it.
  struct syncCase_t {
    std::vector<size_t> pieces;
    int error;
  };
  const syncCase_t cases[] = {
      {{1000}, 0},  // less than a stretch: no thread, no sync
      {{1023, 1}, EINVAL},
      {{5000, 3000, 100}, EINVAL},
  };
  for (const syncCase_t &c : cases) {
    SCOPED_TRACE(c.pieces.size());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    backgroundSync_t sync(fds[1], 1024);
    for (size_t piece : c.pieces) sync.wrote(piece);
    EXPECT_EQ(sync.stop(), c.error);
    EXPECT_EQ(sync.stop(), c.error);
    close(fds[0]);
    close(fds[1]);
  }
}

}  // namespace
}  // namespace qorv
