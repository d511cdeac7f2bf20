#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "platform/Clock.h"

namespace lv {

struct RollingFileOptions {
  std::uintmax_t maximumFileSize = 1048576;
  std::chrono::seconds rollingFrequency{86400};
  std::size_t maximumNumberOfLogFiles = 3;
};

// Log files "<name> yyyy-MM-dd--HH-mm-ss-SSS.log" in one folder: a new file once the
// current one is a day old or has reached the size limit, the oldest of this name deleted
// beyond the file count. A new sink goes on appending to the newest file while that is
// still current, so every start does not begin a file of its own. Each line is
// "yyyy/MM/dd HH:mm:ss:SSS  " and the message with its level, file, line and function.
// Times come from the injected clock, in local time.
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens the file at once, so a folder that cannot be written fails here.
  RollingFileSink(std::filesystem::path folder, std::string name, std::shared_ptr<Clock> clock,
                  RollingFileOptions options = {});
  ~RollingFileSink() override;

  std::filesystem::path currentFile();

  static std::string fileName(const std::string& name, Clock::TimePoint time);
  static std::string lineTimestamp(Clock::TimePoint time);

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
  void flush_() override;
  // The line form is fixed; patterns set on the logger apply to its other sinks only.
  void set_pattern_(const std::string&) override {}
  void set_formatter_(std::unique_ptr<spdlog::formatter>) override {}

 private:
  // Reopens the newest file when it is still current; false when a new one is due.
  bool resume();
  void roll();
  void deleteOldFiles();

  std::filesystem::path folder_;
  std::string name_;
  std::shared_ptr<Clock> clock_;
  RollingFileOptions options_;
  spdlog::pattern_formatter messageFormatter_;
  std::FILE* file_ = nullptr;
  std::filesystem::path current_;
  Clock::TimePoint openedAt_{};
  std::uintmax_t size_ = 0;
};

}  // namespace lv
