#include "agent/clients/InstallationStatusPoller.h"

#include <optional>
#include <string>

#include "core/install/StatusFile.h"
#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"

namespace lv {
namespace {

using Outcome = InstallationStatusPoller::Outcome;

struct Polling {
  MainQueue& mainQueue;
  std::shared_ptr<const Paths> paths;
  std::filesystem::path statusFile;
  std::weak_ptr<void> alive;
  std::function<void(Outcome)> done;
  InstallationStatusPoller::JobCheck check;
  JobWatch watch;
};

void poll(const std::shared_ptr<Polling>& polling, bool lastLook);

void checkJob(const std::shared_ptr<Polling>& polling, const std::string& status) {
  auto ask = [polling, status] {
    const auto verdict = polling->watch.check(status);
    polling->mainQueue.post([polling, verdict] {
      if (polling->alive.expired()) return;
      switch (verdict) {
        case JobWatch::Verdict::Waiting:
          polling->mainQueue.postDelayed(InstallationStatusPoller::kPollIntervalMs,
                                         [polling] { poll(polling, false); });
          return;
        case JobWatch::Verdict::Gone:
          return poll(polling, true);  // it may have written its final status just before
        case JobWatch::Verdict::Stalled:
          return polling->done(Outcome::Failed);
        case JobWatch::Verdict::Unreachable:
          return polling->done(Outcome::Unreachable);
      }
    });
  };
  if (polling->check.inBackground) {
    polling->check.inBackground(std::move(ask));
  } else {
    ask();
  }
}

void poll(const std::shared_ptr<Polling>& polling, bool lastLook) {
  if (polling->alive.expired()) return;
  const auto file = StatusFile::open(*polling->paths, polling->statusFile.string());
  const auto record = file ? file->read() : std::nullopt;
  if (!record) {
    LV_LOG_ERROR("The installation status file cannot be read: {}", polling->statusFile.string());
    return polling->done(Outcome::Unreadable);
  }
  if (!JobWatch::belongsTo(*record, polling->check.deployment)) {
    LV_LOG_ERROR("The installation status file reports {} instead of {}; the installation is no longer followed.",
                 json::stringMember(*record, "deployment").value_or(""), polling->check.deployment);
    return polling->done(Outcome::Failed);
  }
  const std::string status = json::stringMember(*record, "status").value_or("");
  if (status == "installCompleted") return polling->done(Outcome::Completed);
  if (status == "installFailed" || status == "downloadFailed") return polling->done(Outcome::Failed);
  if (lastLook) {
    LV_LOG_ERROR("The helper's installation of {} ended without a final status.", polling->check.deployment);
    return polling->done(Outcome::Failed);
  }
  checkJob(polling, status);
}

}  // namespace

void InstallationStatusPoller::start(MainQueue& mainQueue, std::shared_ptr<const Paths> paths,
                                     std::filesystem::path statusFile, std::weak_ptr<void> alive,
                                     std::function<void(Outcome)> done, JobCheck check) {
  JobWatch watch(check.helper, check.clock, statusFile.string(), check.limits);
  auto polling = std::make_shared<Polling>(Polling{mainQueue, std::move(paths), std::move(statusFile),
                                                   std::move(alive), std::move(done), std::move(check),
                                                   std::move(watch)});
  mainQueue.post([polling] { poll(polling, false); });
}

}  // namespace lv
