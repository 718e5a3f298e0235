/*
 * Creates uniquely named files in the temporary directory and builds on them a text fixture that
 * its destructor removes and the capture of a C stream. The capture points the stream's descriptor
 * at such a file and keeps a duplicate of the old one, which text() puts back before reading the
 * file. The destructor calls text() as well, so the stream is restored even when nobody asked for
 * the output.
 */
#include "common/testUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "data/input.h"

namespace qorv::test {

namespace {

std::string makeTempPath() {
  const char *dir = getenv("TMPDIR");
  // mkstemp overwrites the six X in place, so templ then holds the real name; an empty TMPDIR
  // counts as unset.
  std::string templ = std::string(dir && *dir ? dir : "/tmp") + "/qorvtestXXXXXX";
  int fd = mkstemp(templ.data());
  if (fd >= 0) close(fd);
  return templ;
}

}  // namespace

TempFile::TempFile(const std::string &contents) : path_(makeTempPath()) {
  std::ofstream out(path_, std::ios::binary);
  out << contents;
}

TempFile::~TempFile() { unlink(path_.c_str()); }

std::string TempFile::read() const { return readWholeFile(path_); }

std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

CapturedStream::CapturedStream(FILE *stream) : stream_(stream), path_(makeTempPath()) {
  // Output buffered earlier must leave now, or it would land in the capture file.
  fflush(stream_);
  savedFd_ = dup(fileno(stream_));
  FILE *target = fopen(path_.c_str(), "w");
  dup2(fileno(target), fileno(stream_));
  fclose(target);
}

CapturedStream::~CapturedStream() {
  text();
  unlink(path_.c_str());
}

namespace {

// Under AddressSanitizer a refused allocation also prints the sanitizer's own
// warning; it is not the library's output.
std::string withoutSanitizerLines(const std::string &text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, end - start);
    if (line.rfind("WARNING: AddressSanitizer", 0) != 0 && line.rfind("==", 0) != 0) kept += line;
    start = end;
  }
  return kept;
}

}  // namespace

std::string CapturedStream::text() {
  if (!done_) {
    // Flushed while the descriptor still leads to the file; later, the buffered text would escape
    // the capture.
    fflush(stream_);
    dup2(savedFd_, fileno(stream_));
    close(savedFd_);
    text_ = withoutSanitizerLines(readWholeFile(path_));
    done_ = true;
  }
  return text_;
}

int readPedText(pedigree_t *ped, const std::string &text, std::string *messages) {
  CapturedStream err(stderr);
  int ok = readFileBuffer(ped, text.data(), text.size(), "test.txt");
  if (messages) *messages = err.text();
  return ok;
}

}  // namespace qorv::test
