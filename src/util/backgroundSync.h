// Has the disk store a file while it is still being written: once another
// stretch of bytes has gone to the kernel, a helper thread fdatasyncs the
// file beside the writer, so that the sync which ends the file waits only for
// the tail instead of the whole (16 MiB written in 40 ms and then synced took
// 25 ms to sync on ext4; synced every 2 MiB as it was written, 3 ms).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qorv {

class backgroundSync_t {
 public:
  // Syncs `fd` (owned by the caller, open until stop() returns) each time
  // another `stretchBytes` have been written. No thread is started before the
  // first stretch is complete, so small files cost nothing.
  explicit backgroundSync_t(int fd, uint64_t stretchBytes = uint64_t(2) << 20);
  backgroundSync_t(const backgroundSync_t &) = delete;
  backgroundSync_t &operator=(const backgroundSync_t &) = delete;
  ~backgroundSync_t();

  // Tells it that `bytes` more were written to the kernel. Called by one
  // writer at a time; cheap except once a stretch.
  void wrote(size_t bytes);

  // Waits for the syncs asked for so far and ends the helper. Returns the
  // errno of the first sync that failed, 0 when none did. The kernel reports
  // a write-back error to one sync only, so a later fsync of the same file
  // may succeed after a failure seen here: the writer must fail the file on
  // this value. Later calls return the same.
  int stop();

 private:
  void syncLoop();

  int fd_;
  uint64_t stretchBytes_;
  uint64_t written_ = 0;        // the writer's count
  bool helperMissing_ = false;  // no thread could be started: the final sync does it all

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread helper_;
  uint64_t requested_ = 0;  // bytes the helper was asked to sync (under mutex_)
  bool stop_ = false;       // under mutex_
  int error_ = 0;           // under mutex_
};

// Writes a file on a helper thread, a piece at a time, and syncs it there as
// backgroundSync_t does: the writer's thread only copies its bytes into the
// piece being filled. The kernel's copy into the page cache is the slow part
// of a write (16 MiB: 6 to 14 ms), and on the thread that delivers the rows
// of a table it held up everything behind it. At most `maxPieces` pieces wait
// for the helper; a writer that gets ahead of the disk waits for one to free.
class backgroundWriter_t {
 public:
  // Writes to `fd` (owned by the caller, open until finish() returns). No
  // thread is started before the first piece is full: a small file is
  // written on the writer's thread by finish().
  explicit backgroundWriter_t(int fd, size_t pieceBytes = size_t(1) << 20, size_t maxPieces = 8,
                              uint64_t syncStretchBytes = uint64_t(2) << 20);
  backgroundWriter_t(const backgroundWriter_t &) = delete;
  backgroundWriter_t &operator=(const backgroundWriter_t &) = delete;
  ~backgroundWriter_t();

  // Appends `size` bytes. False, with errno set, once an earlier write has
  // failed (the failure shows at the next piece, or at finish()).
  bool write(const char *data, size_t size);

  // Writes what is left and waits until every write is done (the background
  // syncs may still run). Returns the errno of the first write that failed,
  // 0 when none did: the whole file is then with the kernel, and a final
  // fsync may run beside the last background sync.
  int finishWrites();

  // finishWrites(), then waits for the background syncs. Returns the errno of
  // the first write or sync that failed, 0 when none did. Later calls return
  // the same.
  int finish();

 private:
  // Hands the piece being filled to the helper (or writes it here when no
  // helper could be started); false with errno set when a write has failed.
  bool handOver();
  void writeLoop();
  // write(2) of the whole of `piece`; 0, or the errno of the failure.
  int writeAll(const std::string &piece);

  int fd_;
  size_t pieceBytes_;
  size_t maxPieces_;
  backgroundSync_t sync_;  // told by whichever thread writes
  std::string filling_;    // the writer's
  bool finished_ = false;  // the writer's
  bool helperMissing_ = false;

  std::mutex mutex_;
  std::condition_variable work_, room_;
  std::thread helper_;
  std::deque<std::string> queue_;   // full pieces, oldest first (under mutex_)
  std::vector<std::string> spare_;  // written pieces, kept for reuse (under mutex_)
  bool stop_ = false;               // under mutex_
  int error_ = 0;                   // first failure (under mutex_)
};

}  // namespace qorv
