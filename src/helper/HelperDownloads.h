#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/install/VolumeWatcher.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

namespace lv::helper {

// What the download handlers work with.
struct DownloadsEnvironment {
  std::shared_ptr<const Paths> paths;
  std::shared_ptr<ProcessRunner> runner;
  std::shared_ptr<Clock> clock;
  // Set when the helper is stopping: a running download ends at once.
  const std::atomic<bool>* cancel = nullptr;
  // The job the handler works for; every status record it writes names both, so the
  // agent acts only on its own deployment's record.
  std::string job;
  std::string deployment;
  // Told of the volumes the job attaches and detaches.
  VolumeWatcher volumeWatcher;
};

// The helper's own download folder, private to root (mode 0700), created when missing;
// nothing when it cannot be made or is not a real folder of ours.
std::optional<std::filesystem::path> helperDownloadFolder(const Paths& paths);

struct DownloadOutcome {
  std::optional<std::filesystem::path> file;
  std::string error;  // the failure's description when there is no file
};

// Empties the helper's download folder. Downloads and installations run one at a time,
// and the agent's status file names at most the one image whose licence agreement is
// pending; a new download replaces that record, so whatever an earlier flow left here (a
// declined licensed image, say) has no later use.
void removeDownloadLeftovers(const std::filesystem::path& folder);

// downloadFile: fetches the URL into the helper's download folder, emptied first, under the
// URL's file name. The body goes to a temporary file as it arrives and
// is put in place only after a 2xx answer. `logLocations`: the client handler's
// "temp URL" and "Destination" lines.
DownloadOutcome downloadFile(const std::string& url, const DownloadsEnvironment& environment, bool logLocations);

// writeStatusToFileWithStatus: the status file becomes {"status": status}, plus the job and
// deployment of `environment` when it names them.
void writeStatusToFile(const DownloadsEnvironment& environment, const std::string& statusFile,
                       const std::string& status);
// The record's keys that name the environment's job.
nlohmann::json jobStamp(const DownloadsEnvironment& environment);

// Removes the partial downloads a killed helper left in its download folder. At start.
void removePartialDownloads(const Paths& paths);

// Waits the 2.0 s between an installer's success and "installCompleted"; not when stopping.
void waitBeforeInstallCompleted(const DownloadsEnvironment& environment);

}  // namespace lv::helper
