#include "util/backgroundSync.h"

#include <unistd.h>

#include <cerrno>

namespace qorv {

backgroundSync_t::backgroundSync_t(int fd, uint64_t stretchBytes) : fd_(fd), stretchBytes_(stretchBytes) {}

backgroundSync_t::~backgroundSync_t() { stop(); }

void backgroundSync_t::wrote(size_t bytes) {
  written_ += bytes;
  // requested_ changes only here, so the writer may read it unlocked.
  if (helperMissing_ || written_ - requested_ < stretchBytes_) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_) return;
  requested_ = written_;
  if (!helper_.joinable()) {
    try {
      helper_ = std::thread([this] { syncLoop(); });
    } catch (...) {
      helperMissing_ = true;
      return;
    }
  }
  wake_.notify_one();
}

void backgroundSync_t::syncLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  uint64_t synced = 0;
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || requested_ > synced; });
    if (requested_ == synced) return;  // stopped, nothing asked for left
    uint64_t target = requested_;
    lock.unlock();
    int rc = fdatasync(fd_);
    int error = errno;
    lock.lock();
    synced = target;
    if (rc != 0 && error_ == 0) error_ = error;
  }
}

int backgroundSync_t::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  if (helper_.joinable()) helper_.join();
  return error_;
}

}  // namespace qorv
