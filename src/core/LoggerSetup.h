#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace lv {

// Levels by their names: "error", "warning", "info", "debug", "verbose".
std::optional<spdlog::level::level_enum> logLevelNamed(std::string_view name);

// The agent's and the updater's logger: standard error, the system log and the rolling
// files in "<user Library>/Logs/Lumivane", named after `bundleIdentifier` (the process name
// when empty). Without the files when they cannot be set up. Becomes the logger of
// lv::log and is returned.
std::shared_ptr<spdlog::logger> createSystemLogger(
    const Paths& paths, std::shared_ptr<Clock> clock, std::string bundleIdentifier,
    spdlog::level::level_enum level = spdlog::level::info);

// The helper's logger: the system log only.
std::shared_ptr<spdlog::logger> createHelperLogger(
    std::string identifier, spdlog::level::level_enum level = spdlog::level::info);

}  // namespace lv
