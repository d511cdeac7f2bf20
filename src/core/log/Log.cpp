/*
 * Holds the process-wide logger, created on first use under a mutex and replaceable with
 * setLogger. Also holds the sink step of EscapingLogger, which clips and escapes each message
 * before spdlog's own sink handling.
 */
#include "core/log/Log.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/sinks/stdout_sinks.h>

namespace lv::log {
namespace {
std::mutex gMutex;
std::shared_ptr<spdlog::logger> gLogger;
}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(gMutex);
  if (!gLogger) {
    // The default writes to standard error at info level. Debug and verbose lines are dropped
    // until a program changes the level or installs another logger.
    gLogger = std::make_shared<EscapingLogger>("lumivane",
                                               std::make_shared<spdlog::sinks::stderr_sink_mt>());
    gLogger->set_pattern("%Y/%m/%d %H:%M:%S:%e  [%l] %s:%# %! %v");
    gLogger->set_level(spdlog::level::info);
  }
  return gLogger;
}

void EscapingLogger::sink_it_(const spdlog::details::log_msg& msg) {
  auto payload = std::string_view(msg.payload.data(), msg.payload.size());
  // A tool's output can be megabytes; one line never is.
  std::string clipped;
  if (payload.size() > kLongestMessage) {
    auto cut = kLongestMessage;
    while (cut > 0 && (static_cast<unsigned char>(payload[cut]) & 0xc0) == 0x80) --cut;  // whole characters
    clipped = std::string(payload.substr(0, cut)) + " ... (" + std::to_string(payload.size() - cut) +
              " bytes not logged)";
    payload = clipped;
  }
  auto control = [](unsigned char c) { return c < 0x20 || c == 0x7f; };
  bool clean = true;
  for (char c : payload) clean = clean && !control(static_cast<unsigned char>(c));
  // Messages needing no change pass through untouched. A copy is made only when clipping or
  // escaping changes the text.
  if (clean && clipped.empty()) return spdlog::logger::sink_it_(msg);
  if (clean) {
    spdlog::details::log_msg copy(msg);
    copy.payload = clipped;
    return spdlog::logger::sink_it_(copy);
  }
  std::string escaped;
  escaped.reserve(payload.size() + 16);
  for (char c : payload) {
    const auto u = static_cast<unsigned char>(c);
    if (!control(u)) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      // Other control bytes become two lowercase hex digits: 0x1b gives \x1b and 0x7f gives \x7f.
      // Bytes 0x80 and above pass through.
      static constexpr char kHex[] = "0123456789abcdef";
      escaped += "\\x";
      escaped += kHex[u >> 4];
      escaped += kHex[u & 0xf];
    }
  }
  spdlog::details::log_msg copy(msg);
  copy.payload = escaped;
  spdlog::logger::sink_it_(copy);
}

// Anyone still holding the previous logger from logger() keeps writing to it for as long as they
// hold it.
void setLogger(std::shared_ptr<spdlog::logger> l) {
  std::lock_guard lock(gMutex);
  gLogger = std::move(l);
}

}  // namespace lv::log
