// Whole-or-nothing output files. A regular file (or one that does not exist
// yet) is written to a temporary file in the same folder, flushed, synced and
// renamed over the target only when every write succeeded, so that a kill, a
// full disk or an error never leaves a truncated or emptied target behind: it
// is either the old file or the new one. Special files (a terminal, a pipe,
// /dev/stdout, /dev/null) cannot be replaced and are written directly.
//
// A large output costs little more than its making: on Linux a helper thread
// hands the temporary to the kernel in pieces of a MiB and, every few MiB,
// has the disk store what is there, while the caller goes on producing; the
// final sync then waits only for the tail (elsewhere stdio writes it and the
// final sync stores it all). A commit also syncs the folder, so that the
// rename itself is on disk when it returns.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace qorv {

class atomicFile_t {
 public:
  atomicFile_t();
  atomicFile_t(const atomicFile_t &) = delete;
  atomicFile_t &operator=(const atomicFile_t &) = delete;
  // An open file that was not committed is abandoned: its temporary is removed.
  ~atomicFile_t();

  // Opens `path` for writing as described above. False when the temporary (or
  // the special file) cannot be opened; error() then says why. The target is
  // never touched here.
  bool open(const std::string &path);

  // The stream to write to; null unless open. It is not backed by a file
  // descriptor of its own (fileno() may be -1): write through it only.
  FILE *stream() const { return stream_; }

  // Flushes, syncs and closes the stream, checking every step and any earlier
  // write error, but does not rename yet: several files can be completed
  // first and replaced together, so one failing leaves all targets as they
  // were. False on failure, with the temporary removed; error() says why.
  bool finish();

  // finish() when still open, then renames the temporary over the target and
  // syncs the folder. False on any failure, with the temporary removed and
  // the target as it was; error() says why ("<path>: <reason>"). Only a
  // failed sync of the folder comes after the rename: the target is then the
  // complete new file, but it is not known to be on disk, and commit says so.
  bool commit();

  // Closes and removes the temporary without touching the target.
  void abandon();

  // The reason of the last failure, "<path>: <strerror text>".
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }

  // The descriptor behind the stream, its buffer and the helper that writes
  // and syncs it (defined in the source file).
  struct sink_t;

 private:
  void fail(const std::string &reason);
  // Closes the stream, waits for the helper's writes and syncs, and closes
  // the descriptor; false, with errno set, when a close failed.
  bool closeStream();

  std::string path_;
  std::string tempPath_;  // empty when writing a special file directly
  FILE *stream_ = nullptr;
  std::unique_ptr<sink_t> sink_;  // null for a special file
  bool finished_ = false;         // finish() succeeded; the rename is pending
  std::string error_;
};

// Writes `contents` to `path` whole or not at all. False with *error set
// ("<path>: <reason>") when it could not.
bool writeFileAtomically(const std::string &path, const std::string &contents, std::string *error);

// The one wording of a failed output: "Error: cannot write <path>: <reason>".
void reportWriteFailure(const std::string &error);

// Opens `path` as an atomicFile_t, lets `write` fill its stream and commits.
// On failure one line goes to stderr: `openFailure` when the file cannot be
// opened (when empty, the reportWriteFailure line), the reportWriteFailure
// line when a write, the flush, the sync or the rename fails. A `write` that
// returns false with no stream error has reported its own reason. The target
// is untouched unless everything succeeded.
bool writeWholeFile(const std::string &path, const std::function<bool(FILE *)> &write,
                    const std::string &openFailure = std::string());

}  // namespace qorv
