#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace lv {

// Follows the status file the helper rewrites while it downloads and installs: read once
// at once and then every 2 s on the main queue until the file holds a final status.
// "installCompleted" is success, "installFailed" and "downloadFailed" failure, anything
// else still running. A file that cannot be read ends the polling as well, so a flow never
// waits on nothing.
class InstallationStatusPoller {
 public:
  enum class Outcome { Completed, Failed, Unreadable };
  static constexpr std::int32_t kPollIntervalMs = 2000;

  // `done` runs once, on the main queue, unless `alive` has expired by then (its owner
  // went away, and the polling with it).
  static void start(MainQueue& mainQueue, std::shared_ptr<const Paths> paths, std::filesystem::path statusFile,
                    std::weak_ptr<void> alive, std::function<void(Outcome)> done);
};

}  // namespace lv
