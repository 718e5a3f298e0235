#include "util/atomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "util/backgroundSync.h"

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

// stdio's buffer in front of the writer, whose pieces of a MiB are what the
// kernel gets: writes of a MiB cost it a fifth of what stdio's usual 4 KiB
// pieces do (measured on ext4: 5.6 against 26 ms for 16 MiB).
const size_t StreamBufferBytes = size_t(64) << 10;

// Syncs the folder of `path`, so that a rename into it is on disk. A folder
// that cannot be opened for reading, or a file system that cannot sync a
// folder, gives no durability to wait for and is no failure.
bool syncFolderOf(const std::string &path, int *error) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return true;
  bool ok = true;
  if (fsync(fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS) {
    *error = errno;
    ok = false;
  }
  ::close(fd);
  return ok;
}

}  // namespace

// The temporary's descriptor, the stream's buffer, and the helper that writes
// and syncs the file beside the caller.
struct atomicFile_t::sink_t {
  explicit sink_t(int descriptor) : fd(descriptor), writer(descriptor) {}

  int fd;
  std::unique_ptr<char[]> buffer;
  backgroundWriter_t writer;
};

namespace {

#if defined(__linux__)
// The stream's write function: a count short of `size` marks the stream's
// error, with errno kept, as a failed write(2) under stdio would.
ssize_t sinkWrite(void *cookie, const char *data, size_t size) {
  bool ok = static_cast<atomicFile_t::sink_t *>(cookie)->writer.write(data, size);
  return ok ? static_cast<ssize_t>(size) : 0;
}
// The descriptor is closed by closeStream, after the writer has finished.
int sinkClose(void *) { return 0; }
#endif

// A buffered stream over the sink's descriptor; null with errno set on failure.
FILE *openSinkStream(atomicFile_t::sink_t *sink) {
  sink->buffer.reset(new char[StreamBufferBytes]);
  FILE *stream = nullptr;
#if defined(__linux__)
  cookie_io_functions_t functions = {nullptr, sinkWrite, nullptr, sinkClose};
  stream = fopencookie(sink, "w", functions);
#else
  // Elsewhere stdio writes the descriptor itself; the final sync stores it all.
  stream = fdopen(sink->fd, "w");
#endif
  if (stream) setvbuf(stream, sink->buffer.get(), _IOFBF, StreamBufferBytes);
  return stream;
}

}  // namespace

atomicFile_t::atomicFile_t() = default;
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
  sink_ = std::make_unique<sink_t>(fd);
  stream_ = openSinkStream(sink_.get());
  if (!stream_) {
    fail(std::strerror(errno));
    ::close(fd);
    sink_.reset();
    unlink(name.data());
    return false;
  }
  tempPath_ = name.data();
  return true;
}

bool atomicFile_t::closeStream() {
  int error = 0;
  if (stream_ && std::fclose(stream_) != 0) error = errno;
  stream_ = nullptr;
  if (sink_) {
    sink_->writer.finish();
#if defined(__linux__)
    // With fdopen the stream closed the descriptor already.
    if (::close(sink_->fd) != 0 && error == 0) error = errno;
#endif
    sink_.reset();
  }
  errno = error;
  return error == 0;
}

bool atomicFile_t::finish() {
  if (!stream_) {
    if (error_.empty()) fail("not open");
    return false;
  }
  // An earlier write error left the stream's flag set and, most likely, its
  // reason in errno; otherwise the flush of the buffered tail may fail itself.
  int earlier = errno;
  bool failedBefore = std::ferror(stream_) != 0;
  errno = 0;
  bool flushed = !failedBefore && std::fflush(stream_) == 0;
  int flushError = failedBefore ? earlier : errno;
  // Every write ends before the last sync, which runs beside the background
  // sync still going, if any. A failure of a background write is the reason
  // of a write that failed through it; one of a background sync fails the
  // file even when the final sync, told of a write-back error no more,
  // succeeds.
  int background = sink_ ? sink_->writer.finishWrites() : 0;
  bool ok = flushed && background == 0;
  if (!ok) fail(std::strerror(background ? background : flushError ? flushError : EIO));
  if (ok && sink_) {
    int finalError = fsync(sink_->fd) == 0 ? 0 : errno;
    background = sink_->writer.finish();
    if (background || finalError) {
      fail(std::strerror(background ? background : finalError));
      ok = false;
    }
  }
  if (!closeStream() && ok) {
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
  int error = 0;
  if (ok && !syncFolderOf(path_, &error)) {
    fail(std::strerror(error));
    ok = false;
  }
  return ok;
}

void atomicFile_t::abandon() {
  finished_ = false;
  closeStream();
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
    file.finish();  // fails, with the reason of the failed write, and removes the temporary
    if (error) *error = file.error();
    return false;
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
    file.finish();  // fails, with the reason of the failed write
    reportWriteFailure(file.error());
    return false;
  }
  if (!file.commit()) {
    reportWriteFailure(file.error());
    return false;
  }
  return true;
}

}  // namespace qorv
