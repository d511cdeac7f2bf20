#pragma once
#include <mutex>
#include <utility>

namespace lv {

// One value that several threads read and replace whole; the last writer wins.
template <typename T>
class Synchronized {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace lv
