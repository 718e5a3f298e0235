#include "util/atomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qorv {

namespace {

// True when `path` names something other than a regular file, which cannot be
// replaced by a rename (a terminal, a pipe, a device such as /dev/null).
bool isSpecialFile(const std::string &path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return false;
  return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// The temporary beside the target keeps it on the same file system, so the
// final rename is atomic.
std::string tempTemplate(const std::string &path) { return path + ".tmpXXXXXX"; }

}  // namespace

atomicFile_t::~atomicFile_t() { abandon(); }

void atomicFile_t::fail(const std::string &reason) { error_ = path_ + ": " + reason; }

bool atomicFile_t::open(const std::string &path) {
  abandon();
  path_ = path;
  error_.clear();
  if (isSpecialFile(path)) {
    stream_ = std::fopen(path.c_str(), "w");
    if (!stream_) fail(std::strerror(errno));
    return stream_ != nullptr;
  }
  std::string pattern = tempTemplate(path);
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    fail(std::strerror(errno));
    return false;
  }
  // mkstemp creates 0600; a written output should get the usual permissions.
  mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  stream_ = fdopen(fd, "w");
  if (!stream_) {
    fail(std::strerror(errno));
    close(fd);
    unlink(name.data());
    return false;
  }
  tempPath_ = name.data();
  return true;
}

bool atomicFile_t::finish() {
  if (!stream_) {
    if (error_.empty()) fail("not open");
    return false;
  }
  bool ok = true;
  // An earlier write error left the stream's flag set and, most likely, its
  // reason in errno; otherwise the flush of the buffered tail may fail itself.
  if (std::ferror(stream_) || (errno = 0, std::fflush(stream_) != 0)) {
    fail(std::strerror(errno ? errno : EIO));
    ok = false;
  }
  if (ok && !tempPath_.empty() && fsync(fileno(stream_)) != 0) {
    fail(std::strerror(errno));
    ok = false;
  }
  FILE *stream = stream_;
  stream_ = nullptr;
  if (std::fclose(stream) != 0 && ok) {
    fail(std::strerror(errno));
    ok = false;
  }
  if (!ok && !tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  finished_ = ok;
  return ok;
}

bool atomicFile_t::commit() {
  if (!finished_ && !finish()) return false;
  finished_ = false;
  if (tempPath_.empty()) return true;
  bool ok = true;
  if (std::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    fail(std::strerror(errno));
    ok = false;
    unlink(tempPath_.c_str());
  }
  tempPath_.clear();
  return ok;
}

void atomicFile_t::abandon() {
  finished_ = false;
  if (stream_) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (!tempPath_.empty()) {
    unlink(tempPath_.c_str());
    tempPath_.clear();
  }
}

bool writeFileAtomically(const std::string &path, const std::string &contents, std::string *error) {
  atomicFile_t file;
  if (!file.open(path)) {
    if (error) *error = file.error();
    return false;
  }
  errno = 0;
  if (std::fwrite(contents.data(), 1, contents.size(), file.stream()) != contents.size()) {
    if (error) *error = path + ": " + std::strerror(errno ? errno : EIO);
    return false;  // the destructor removes the temporary
  }
  if (!file.commit()) {
    if (error) *error = file.error();
    return false;
  }
  return true;
}

void reportWriteFailure(const std::string &error) {
  fprintf(stderr, "Error: cannot write %s\n", error.c_str());
}

bool writeWholeFile(const std::string &path, const std::function<bool(FILE *)> &write,
                    const std::string &openFailure) {
  atomicFile_t file;
  if (!file.open(path)) {
    if (openFailure.empty())
      reportWriteFailure(file.error());
    else
      fputs(openFailure.c_str(), stderr);
    return false;
  }
  errno = 0;
  bool wrote = write(file.stream());
  if (!wrote && !std::ferror(file.stream())) return false;  // the writer said why
  if (!wrote) {
    reportWriteFailure(path + ": " + std::strerror(errno ? errno : EIO));
    return false;
  }
  if (!file.commit()) {
    reportWriteFailure(file.error());
    return false;
  }
  return true;
}

}  // namespace qorv
