#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "core/helper/HelperChannel.h"
#include "core/install/JobWatch.h"
#include "platform/Clock.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"

namespace lv {

// Follows the status file the helper rewrites while it downloads and installs: read once
// at once and then every 2 s on the main queue until the file holds a final status.
// "installCompleted" is success, "installFailed" and "downloadFailed" failure, anything
// else still running. A file that cannot be read ends the polling as well, and so do a
// helper job that is gone, a helper that cannot be reached and a record that stops moving
// (JobWatch), so a flow never waits on nothing. Only records of the followed installation
// count; one that names another ends the polling as a failure without acting on it.
class InstallationStatusPoller {
 public:
  enum class Outcome { Completed, Failed, Unreadable, Unreachable };
  static constexpr std::int32_t kPollIntervalMs = 2000;

  struct JobCheck {
    HelperChannel* helper = nullptr;  // none: a job that is not final counts as unreachable
    std::shared_ptr<Clock> clock = systemClock();
    // Where the helper is asked (it may be busy with a long command); empty: on the main queue.
    std::function<void(Task)> inBackground;
    std::string deployment;  // the bundle identifier the installation was requested for
    JobWatch::Limits limits = {};
  };

  // `done` runs once, on the main queue, unless `alive` has expired by then (its owner
  // went away, and the polling with it).
  static void start(MainQueue& mainQueue, std::shared_ptr<const Paths> paths, std::filesystem::path statusFile,
                    std::weak_ptr<void> alive, std::function<void(Outcome)> done, JobCheck check);
};

}  // namespace lv
