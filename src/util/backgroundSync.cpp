/*
 * Writes bytes to a descriptor beside their producer and has the disk store them as they come.
 * Bytes gather in a piece that handOver() queues for one thread, which writes it and reports the
 * count to the sync object, whose own thread calls fdatasync once a stretch has built up. Written
 * pieces come back through spare_ for reuse. Both objects keep their first error, and finish()
 * ends the writes before the syncs, since writing is what requests a sync.
 */
#include "util/backgroundSync.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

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

// Requests made during an fdatasync merge into one further pass, which runs even after stop().
// With a request at 8, then 16 and 24 while that sync runs, the second pass takes 24 as its
// target.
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

backgroundWriter_t::backgroundWriter_t(int fd, size_t pieceBytes, size_t maxPieces, uint64_t syncStretchBytes)
    : fd_(fd), pieceBytes_(pieceBytes), maxPieces_(maxPieces), sync_(fd, syncStretchBytes) {}

backgroundWriter_t::~backgroundWriter_t() { finish(); }

int backgroundWriter_t::writeAll(const std::string &piece) {
  size_t done = 0;
  int error = 0;
  while (done < piece.size()) {
    ssize_t n = ::write(fd_, piece.data() + done, piece.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n == 0 ? EIO : errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  sync_.wrote(done);
  return error;
}

// True means accepted, not written: a failure in the helper shows in a later call or in
// finishWrites(). With pieceBytes_ 1000 and 600 bytes held, a write of 600 hands over the first
// 600 and starts a new piece; a write of 2500 into an empty piece grows it and is handed over at
// once.
bool backgroundWriter_t::write(const char *data, size_t size) {
  if (finished_) {
    errno = EBADF;
    return false;
  }
  // A piece is handed over before it would outgrow its reserve, so that the
  // pieces keep their size and are reused instead of grown.
  if (!filling_.empty() && filling_.size() + size > pieceBytes_ && !handOver()) return false;
  filling_.append(data, size);
  return filling_.size() < pieceBytes_ || handOver();
}

bool backgroundWriter_t::handOver() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!helper_.joinable() && !helperMissing_) {
    try {
      helper_ = std::thread([this] { writeLoop(); });
    } catch (...) {
      helperMissing_ = true;
    }
  }
  if (helperMissing_) {
    if (error_ == 0) error_ = writeAll(filling_);
    filling_.clear();
  } else {
    // Bounds the memory held when the disk is slower than the caller. An error ends the wait too,
    // as the piece is then dropped.
    room_.wait(lock, [&] { return error_ != 0 || queue_.size() < maxPieces_; });
    if (error_ == 0) {
      queue_.push_back(std::move(filling_));
      work_.notify_one();
    }
    filling_.clear();
    if (!spare_.empty()) {
      filling_ = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (filling_.capacity() < pieceBytes_) filling_.reserve(pieceBytes_);
  if (error_ != 0) errno = error_;
  return error_ == 0;
}

void backgroundWriter_t::writeLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopped, everything written
    std::string piece = std::move(queue_.front());
    queue_.pop_front();
    // After an error the remaining pieces are taken but not written, so that nothing lands behind
    // a gap and a waiting caller is released.
    if (error_ == 0) {
      lock.unlock();
      int error = writeAll(piece);
      lock.lock();
      if (error_ == 0) error_ = error;
    }
    piece.clear();
    spare_.push_back(std::move(piece));
    room_.notify_one();
  }
}

int backgroundWriter_t::finishWrites() {
  if (!finished_) {
    finished_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!filling_.empty()) {
      if (helper_.joinable()) {
        room_.wait(lock, [&] { return error_ != 0 || queue_.size() < maxPieces_; });
        if (error_ == 0) queue_.push_back(std::move(filling_));
      } else if (error_ == 0) {
        // No helper runs when the output never filled a piece, so the caller writes the tail
        // itself.
        error_ = writeAll(filling_);
      }
      filling_.clear();
    }
    stop_ = true;
    work_.notify_one();
    lock.unlock();
    if (helper_.joinable()) helper_.join();
    filling_.shrink_to_fit();
  }
  return error_;
}

int backgroundWriter_t::finish() {
  int writeError = finishWrites();
  int syncError = sync_.stop();
  return writeError ? writeError : syncError;
}

}  // namespace qorv
