/*
 * Watches an installation status file from the main queue. start packs its arguments into one
 * shared Polling record and posts the first poll. Each poll reads the file, maps the status to an
 * Outcome, and either calls done or reposts itself after kPollIntervalMs. The posted lambdas hold
 * the shared_ptr, which keeps the record alive between polls.
 */
#include "agent/clients/InstallationStatusPoller.h"

#include <optional>
#include <string>

#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/install/StatusFile.h"

namespace lv {
namespace {

struct Polling {
  MainQueue& mainQueue;
  std::shared_ptr<const Paths> paths;
  std::filesystem::path statusFile;
  std::weak_ptr<void> alive;
  std::function<void(InstallationStatusPoller::Outcome)> done;
};

// Empty when the file cannot be opened or read; otherwise whatever status::statusOf gives for the
// contents.
std::optional<std::string> readStatus(const Polling& polling) {
  const auto file = StatusFile::open(*polling.paths, polling.statusFile.string());
  const auto contents = file ? file->read() : std::nullopt;
  if (!contents) return std::nullopt;
  return status::statusOf(*contents);
}

void poll(const std::shared_ptr<Polling>& polling) {
  // Once the owner behind alive is gone, polling stops quietly and done is never called.
  if (polling->alive.expired()) return;
  using Outcome = InstallationStatusPoller::Outcome;
  const auto status = readStatus(*polling);
  if (!status) {
    LV_LOG_ERROR("The installation status file cannot be read: {}", polling->statusFile.string());
    return polling->done(Outcome::Unreadable);
  }
  if (*status == "installCompleted") return polling->done(Outcome::Completed);
  if (*status == "installFailed" || *status == "downloadFailed") return polling->done(Outcome::Failed);
  // Any other status counts as still in progress and is read again later.
  polling->mainQueue.postDelayed(InstallationStatusPoller::kPollIntervalMs, [polling] { poll(polling); });
}

}  // namespace

void InstallationStatusPoller::start(MainQueue& mainQueue, std::shared_ptr<const Paths> paths,
                                     std::filesystem::path statusFile, std::weak_ptr<void> alive,
                                     std::function<void(Outcome)> done) {
  auto polling = std::make_shared<Polling>(
      Polling{mainQueue, std::move(paths), std::move(statusFile), std::move(alive), std::move(done)});
  mainQueue.post([polling] { poll(polling); });
}

}  // namespace lv
