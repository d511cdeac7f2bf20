#include "core/log/LoggerSetup.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include "core/log/Log.h"
#include "core/log/RollingFileSink.h"
#include "core/log/StackTrace.h"

namespace lv {
namespace {

constexpr const char* kConsolePattern = "%Y/%m/%d %H:%M:%S:%e  [%l] %s:%# %! %v";
constexpr const char* kSystemLogPattern = "[%l] %s:%# %! %v";

std::string processName() { return program_invocation_short_name; }

std::shared_ptr<spdlog::sinks::sink> systemLogSink(const std::string& identifier) {
  auto sink = std::make_shared<spdlog::sinks::syslog_sink_mt>(identifier, LOG_PID, LOG_USER, true);
  sink->set_pattern(kSystemLogPattern);
  return sink;
}

std::shared_ptr<spdlog::logger> install(std::shared_ptr<spdlog::logger> logger,
                                        spdlog::level::level_enum level) {
  logger->set_level(level);
  logger->flush_on(spdlog::level::warn);
  log::setLogger(logger);
  return logger;
}

// Moves the folder of earlier releases into place, or makes the folder.
std::filesystem::path prepareLogFolder(const Paths& paths) {
  const auto library = paths.userLibrary();
  if (!library) throw std::runtime_error("No console user, so no Library folder for log files");
  const auto folder = *library / "Logs/Lumivane";
  const auto legacy = *library / "Logs/Tessarine";
  if (std::filesystem::exists(legacy)) {
    std::error_code ec;
    if (std::filesystem::exists(folder)) {
      ec = std::make_error_code(std::errc::file_exists);
    } else {
      std::filesystem::rename(legacy, folder, ec);
    }
    if (ec) LV_LOG_WARN("Could not move legacy log folder {} to {}: {}", legacy.string(), folder.string(), ec.message());
  }
  if (!std::filesystem::exists(folder)) std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace

std::shared_ptr<spdlog::logger> createSystemLogger(const Paths& paths, std::shared_ptr<Clock> clock,
                                                   std::string bundleIdentifier,
                                                   spdlog::level::level_enum level) {
  if (bundleIdentifier.empty()) bundleIdentifier = processName();
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  console->set_pattern(kConsolePattern);
  auto systemLog = systemLogSink(bundleIdentifier);
  auto logger = install(std::make_shared<log::EscapingLogger>(
                            "lumivane", spdlog::sinks_init_list{console, systemLog}),
                        level);
  try {
    const auto folder = prepareLogFolder(paths);
    auto file = std::make_shared<RollingFileSink>(folder, bundleIdentifier, std::move(clock));
    // A new logger rather than a sink added to the installed one: other threads may log.
    logger = install(std::make_shared<log::EscapingLogger>(
                         "lumivane", spdlog::sinks_init_list{console, systemLog, file}),
                     level);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while creating file logger. Reason: {} Trace: {}", e.what(), stackTrace());
  }
  LV_LOG_INFO("Created system logger");
  return logger;
}

}  // namespace lv
