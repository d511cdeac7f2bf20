#pragma once
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

namespace lv::log {

// A logger that writes control characters of a message as escapes ("\n", "\x1b"), so
// outside text (a URL, a tool's output) cannot forge or break log lines, and keeps the
// first kLongestMessage bytes of a message that is longer.
class EscapingLogger : public spdlog::logger {
 public:
  using spdlog::logger::logger;
  static constexpr std::size_t kLongestMessage = 64 * 1024;

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override;
};

// The one logger every component writes to. Until a program configures it, lines go
// to standard error.
std::shared_ptr<spdlog::logger> logger();
void setLogger(std::shared_ptr<spdlog::logger> logger);

}  // namespace lv::log

// Levels: error, warning, info, debug, verbose. Every line carries file, function and
// line. Outside text goes in the arguments, never in the format. The arguments are only
// evaluated for a line the logger keeps: some are costly to make (a whole listing).
#define LV_LOG_AT(level, ...)                                                       \
  do {                                                                              \
    if (const auto lvLogger_ = ::lv::log::logger(); lvLogger_->should_log(level)) \
      SPDLOG_LOGGER_CALL(lvLogger_, level, __VA_ARGS__);                            \
  } while (false)
#define LV_LOG_ERROR(...) LV_LOG_AT(spdlog::level::err, __VA_ARGS__)
#define LV_LOG_WARN(...) LV_LOG_AT(spdlog::level::warn, __VA_ARGS__)
#define LV_LOG_INFO(...) LV_LOG_AT(spdlog::level::info, __VA_ARGS__)
#define LV_LOG_DEBUG(...) LV_LOG_AT(spdlog::level::debug, __VA_ARGS__)
#define LV_LOG_VERBOSE(...) LV_LOG_AT(spdlog::level::trace, __VA_ARGS__)
