/*
 * Keeps one process-wide logger behind a mutex: logger() builds a standard-error logger at info
 * level on its first call, and setLogger replaces the one later calls return.
 */
#include "Log.h"

#include <atomic>
#include <mutex>

#include <spdlog/sinks/stdout_sinks.h>

namespace lv::log {
namespace {
std::mutex gMutex;
std::shared_ptr<spdlog::logger> gLogger;
}  // namespace

std::shared_ptr<spdlog::logger> logger() {
  std::lock_guard lock(gMutex);
  if (!gLogger) {
    gLogger = std::make_shared<spdlog::logger>("lumivane",
                                               std::make_shared<spdlog::sinks::stderr_sink_mt>());
    gLogger->set_pattern("%Y/%m/%d %H:%M:%S:%e  [%l] %s:%# %! %v");
    gLogger->set_level(spdlog::level::info);
  }
  return gLogger;
}

void setLogger(std::shared_ptr<spdlog::logger> l) {
  std::lock_guard lock(gMutex);
  // Passing null makes the next logger() call build the default logger again.
  gLogger = std::move(l);
}

}  // namespace lv::log
