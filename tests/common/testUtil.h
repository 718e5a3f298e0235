// Helpers shared by the GoogleTest suites: temporary files, captured stderr,
// and data sets read from text.
#pragma once

#include <cstdio>
#include <string>

#include "data/genmap.h"

namespace qorv::test {

// A file under the system's temporary directory, removed when the object goes.
class TempFile {
 public:
  explicit TempFile(const std::string &contents = "");
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  const std::string &path() const { return path_; }
  std::string read() const;

 private:
  std::string path_;
};

// Everything written to the C stream (stderr or stdout) while it lives.
class CapturedStream {
 public:
  explicit CapturedStream(FILE *stream);
  ~CapturedStream();
  CapturedStream(const CapturedStream &) = delete;
  CapturedStream &operator=(const CapturedStream &) = delete;
  // Stops capturing (if still capturing) and returns what was written.
  std::string text();

 private:
  FILE *stream_;
  int savedFd_ = -1;
  std::string path_;
  std::string text_;
  bool done_ = false;
};

std::string readWholeFile(const std::string &path);

// Reads a data file given as text; returns the reader's result, its stderr in
// *messages when given.
int readPedText(pedigree_t *ped, const std::string &text, std::string *messages = nullptr);

}  // namespace qorv::test
