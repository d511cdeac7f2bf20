/*
 * Moves file writes off the appending thread using three string buffers that rotate. append fills
 * one and, once it reaches kPiece, queues it on full_ and takes an empty buffer from free_. run
 * takes the oldest full piece, writes it, and puts it back on free_ emptied. A single mutex and
 * condition variable guard both queues and finishing_. finish queues the partial piece, lets run
 * drain full_, and joins, and later appends are refused. If no thread can be started, append
 * writes directly instead.
 */
#include "core/net/BackgroundFileWriter.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace lv {
namespace {

// The piece being filled plus two on their way to the disk: enough to keep both sides busy.
constexpr int kPieces = 3;

}  // namespace

BackgroundFileWriter::BackgroundFileWriter(int fd) : fd_(fd) {
  for (int i = 1; i < kPieces; ++i) {
    free_.emplace_back();
    // Reserving half a piece beyond kPiece lets an append of up to half a piece cross the
    // threshold without reallocating, since filling_ holds at most kPiece - 1 bytes before it.
    free_.back().reserve(kPiece + kPiece / 2);
  }
  filling_.reserve(kPiece + kPiece / 2);
  try {
    // The thread starts last, once the buffers it takes from and returns to exist.
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: append() writes in place.
  }
}

BackgroundFileWriter::~BackgroundFileWriter() { finish(); }

void BackgroundFileWriter::write(std::string_view bytes) {
  // Loops over partial writes. Once error_ is set, this and every later write stops, so only the
  // first errno is kept.
  for (std::size_t done = 0; error_.load() == 0 && done < bytes.size();) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    // An interrupted call retries the same range; any other failure ends the loop through error_.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error_.store(errno);
    if (n > 0) done += static_cast<std::size_t>(n);
  }
}

bool BackgroundFileWriter::append(std::string_view bytes) {
  if (error_.load() != 0 || finished_) return false;
  if (!thread_.joinable()) {
    write(bytes);
    return error_.load() == 0;
  }
  filling_.append(bytes);
  // Below kPiece the bytes only accumulate, with no lock, because filling_ is touched only by the
  // appending side until it is queued.
  if (filling_.size() < kPiece) return true;
  std::unique_lock lock(mutex_);
  // The writer hands a piece back after each write, failed or not.
  changed_.wait(lock, [this] { return !free_.empty(); });
  full_.push_back(std::move(filling_));
  filling_ = std::move(free_.back());
  free_.pop_back();
  // Wakes run, which waits for full_ to become non-empty.
  changed_.notify_all();
  // This can report only failures of earlier pieces; the piece just queued has not been written
  // yet.
  return error_.load() == 0;
}

bool BackgroundFileWriter::finish() {
  if (!thread_.joinable()) {
    finished_ = true;
    return error_.load() == 0;
  }
  {
    std::lock_guard lock(mutex_);
    // The last, partly filled piece goes out too; an empty one is skipped.
    if (!filling_.empty()) full_.push_back(std::move(filling_));
    finishing_ = true;
    changed_.notify_all();
  }
  thread_.join();
  finished_ = true;
  return error_.load() == 0;
}

void BackgroundFileWriter::run() {
  for (;;) {
    std::string piece;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !full_.empty() || finishing_; });
      // run returns only once full_ is drained, so with finishing_ set it keeps writing queued
      // pieces until none is left.
      if (full_.empty()) return;
      piece = std::move(full_.front());
      full_.erase(full_.begin());
    }
    // The write runs outside the lock, so append can keep queuing pieces meanwhile.
    write(piece);
    piece.clear();
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(piece));
    changed_.notify_all();
  }
}

}  // namespace lv
