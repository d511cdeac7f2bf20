#pragma once
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "platform/Clock.h"
#include "platform/Paths.h"

namespace lv {

// The agent's and the updater's logger: standard error, the system log and the rolling
// files in "<user Library>/Logs/Lumivane", named after `bundleIdentifier` (the process name
// when empty). Without the files when they cannot be set up. Becomes the logger of
// lv::log and is returned.
std::shared_ptr<spdlog::logger> createSystemLogger(
    const Paths& paths, std::shared_ptr<Clock> clock, std::string bundleIdentifier,
    spdlog::level::level_enum level = spdlog::level::info);

}  // namespace lv
