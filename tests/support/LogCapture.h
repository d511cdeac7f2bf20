#pragma once
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "core/log/Log.h"

namespace lv::test {

// Lines kept in memory; read under the sink's own lock, so a test may look while other
// threads still log.
class CaptureSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    text_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    text_.append(formatted.data(), formatted.size());
  }
  void flush_() override {}

 private:
  std::string text_;
};

// Collects every line logged through lv::log while it lives ("[level] message" each),
// then puts the previous logger back. With Previous::KeptToo the previous logger's sinks
// (the agent's log files, say) still receive every line as well.
class LogCapture {
 public:
  enum class Previous { Replaced, KeptToo };
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::trace, Previous previous = Previous::Replaced)
      : previous_(lv::log::logger()) {
    sink_->set_pattern("[%l] %v");
    std::shared_ptr<spdlog::logger> logger;
    if (previous == Previous::KeptToo && previous_) {
      auto sinks = previous_->sinks();
      sinks.push_back(sink_);
      sink_->set_level(level);
      logger = std::make_shared<spdlog::logger>("capture", sinks.begin(), sinks.end());
      logger->set_level(std::min(level, previous_->level()));
      logger->flush_on(previous_->flush_level());
    } else {
      logger = std::make_shared<spdlog::logger>("capture", sink_);
      logger->set_level(level);
    }
    lv::log::setLogger(logger);
  }
  ~LogCapture() { lv::log::setLogger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const { return sink_->text(); }
  bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }
  std::size_t count(const std::string& part) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto pos = all.find(part); pos != std::string::npos; pos = all.find(part, pos + part.size())) ++n;
    return n;
  }
  void clear() { sink_->clear(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<CaptureSink> sink_ = std::make_shared<CaptureSink>();
};

}  // namespace lv::test
