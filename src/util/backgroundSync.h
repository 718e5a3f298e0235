// Has the disk store a file while it is still being written: once another
// stretch of bytes has gone to the kernel, a helper thread fdatasyncs the
// file beside the writer, so that the sync which ends the file waits only for
// the tail instead of the whole (16 MiB written in 40 ms and then synced took
// 25 ms to sync on ext4; synced every 2 MiB as it was written, 3 ms).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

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

}  // namespace qorv
