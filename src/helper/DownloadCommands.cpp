/*
 * Three commands queue download work, and one reports on it. Each download command first checks
 * that StatusFile accepts the status file, then calls submit. submit adds the job to the journal
 * and copies the shared environment for that job, adding its id, deployment and a volume watcher
 * that reports to the journal. It then hands the worker three callbacks: run, abandoned and
 * failed. jobState combines the journal's view with the size of the partial downloads.
 * endPredecessorsJobs runs at start and closes what a killed helper left: its attached volumes,
 * its unfinished records, its partial files and its interrupted installations.
 */
#include "helper/DownloadCommands.h"

#include "core/install/ComServiceInstaller.h"
#include "core/install/StatusFile.h"
#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"
#include "helper/ExternalDownloadsHelper.h"
#include "helper/TPCDownloadsHelper.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

// After one of these three statuses the agent stops polling. "downloadCompleted" is not among
// them, so a job killed between download and install is still ended as "installFailed".
bool isFinal(const std::string& status) {
  return status == "installCompleted" || status == "installFailed" || status == "downloadFailed";
}

// Bytes of the partial downloads in the helper's folder: those of the one download under way.
std::int64_t bytesDownloading(const Paths& paths) {
  // With no helper download folder there is nothing under way, so the result is 0.
  const auto folder = helperDownloadFolder(paths);
  std::int64_t total = 0;
  std::error_code ec;
  if (!folder) return 0;
  // A directory error ends the loop, and the sum counted so far is returned.
  for (fs::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
    // rfind with position 0 tests for a prefix: only names starting ".download-" count.
    if (it->path().filename().string().rfind(".download-", 0) != 0) continue;
    std::error_code sizeError;
    const auto size = it->file_size(sizeError);
    // A file that vanished or cannot be sized is skipped instead of failing the whole sum.
    if (!sizeError) total += static_cast<std::int64_t>(size);
  }
  return total;
}

// Nothing is downloaded or installed for a status file root would not write: the agent
// could not follow the work, and the request did not come from the agent of this user.
bool statusFileAccepted(const Paths& paths, const std::string& statusFile, const char* command) {
  if (StatusFile::open(paths, statusFile)) return true;
  LV_LOG_ERROR("{}: the status file {} is not accepted; nothing is downloaded or installed.", command, statusFile);
  return false;
}

}  // namespace

DownloadCommands::DownloadCommands()
    : DownloadCommands(Paths::fromEnvironment(),
                       std::make_shared<PosixProcessRunner>(PosixProcessRunner::Children::DieWithUs), systemClock()) {}

DownloadCommands::DownloadCommands(std::shared_ptr<const Paths> paths, std::shared_ptr<ProcessRunner> runner,
                                   std::shared_ptr<Clock> clock)
    : environment_{std::move(paths), std::move(runner), std::move(clock), nullptr, {}, {}, {}},
      journal_(environment_.paths) {
  // journal_ is declared after environment_, so environment_.paths is already set when the journal
  // takes it. The cancel pointer lets handlers see the worker's stop request.
  environment_.cancel = &worker_.stopping();
}

void DownloadCommands::submit(const std::string& statusFile, const std::string& deployment, bool stampRecord,
                              Handler run, const char* abandoned) {
  const std::string id = journal_.add(statusFile, deployment);
  // The copy is per job: job, deployment and watcher never reach environment_ or another job.
  auto env = environment_;
  env.job = id;
  env.deployment = deployment;
  // Recording "attaching" before "attached" lets endPredecessorsJobs find volumes from an image
  // whose attachment finished unrecorded.
  env.volumeWatcher = [this, id](VolumeEvent event, const fs::path& path) {
    switch (event) {
      case VolumeEvent::Attaching:
        journal_.imageAttaching(id, path.string());
        break;
      case VolumeEvent::Attached:
        journal_.volumeAttached(id, path.string());
        break;
      case VolumeEvent::Detached:
        journal_.volumeDetached(id, path.string());
        break;
    }
  };
  // The agent's "initiated" becomes this job's, so that the record names who writes it next.
  if (stampRecord) writeStatusToFile(env, statusFile, "initiated");
  // The callbacks hold a reference to the member, so this object must outlive every queued job.
  auto& journal = journal_;
  // Whichever of the three callbacks the worker runs, it ends with journal.finish. The second
  // writes the caller's abandoned status, and the third writes "installFailed".
  worker_.submit({[env, run, &journal, statusFile] {
                    journal.setRunning(env.job);
                    run(env);
                    journal.finish(env.job);
                  },
                  [env, &journal, statusFile, abandoned] {
                    writeStatusToFile(env, statusFile, abandoned);
                    journal.finish(env.job);
                  },
                  [env, &journal, statusFile] {
                    writeStatusToFile(env, statusFile, "installFailed");
                    journal.finish(env.job);
                  }});
}

// A job that never runs still ends the agent's polling with a final status.
helper_protocol::HelperReply DownloadCommands::tpcDownload(const std::string& fileUrl, const std::string& bundleId,
                                                           const std::string& statusFile) {
  // A refused status file gets the same "" and 0 reply as a started download; only the log tells
  // them apart.
  if (!statusFileAccepted(*environment_.paths, statusFile, "tpc_download")) return {"", 0};
  submit(statusFile, bundleId, true,
         [fileUrl, bundleId, statusFile](const DownloadsEnvironment& env) {
           TPCDownloadsHelper(env).downloadAndInstall(fileUrl, bundleId, statusFile);
         },
         "downloadFailed");
  return {"", 0};
}

void DownloadCommands::externalDownload(const std::string& fileUrl, const std::string& appName,
                                        const std::string& statusFile) {
  if (!statusFileAccepted(*environment_.paths, statusFile, "external_download")) return;
  submit(statusFile, appName, true,
         [fileUrl, appName, statusFile](const DownloadsEnvironment& env) {
           ExternalDownloadsHelper(env).startExternalDownload(fileUrl, appName, statusFile);
         },
         "downloadFailed");
}

void DownloadCommands::installLicensedDmg(const std::string& statusFile, const std::string& appName) {
  if (!statusFileAccepted(*environment_.paths, statusFile, "install_licensed_dmg")) return;
  // The record holds the agreement the installation reads: it is not stamped beforehand.
  submit(statusFile, appName, false,
         [statusFile, appName](const DownloadsEnvironment& env) {
           ExternalDownloadsHelper(env).installLicensedDmg(statusFile, appName);
         },
         "installFailed");
}

helper_protocol::HelperReply DownloadCommands::jobState(const std::string& statusFile) {
  const auto state = journal_.stateOf(statusFile);
  // Bytes are only reported while the job runs; queued or unknown jobs report 0.
  const std::int64_t bytes = state == JobJournal::State::Running ? bytesDownloading(*environment_.paths) : 0;
  return {JobJournal::name(state), bytes};
}

void DownloadCommands::endPredecessorsJobs() {
  for (const auto& job : journal_.takePredecessorsJobs()) {
    LV_LOG_ERROR("A helper job of an earlier run did not finish: {} ({})", job.id, job.deployment);
    // Only jobs that touched disk images need an installer to detach them.
    if (!job.volumes.empty() || !job.images.empty()) {
      ComServiceInstaller installer(nullptr, ComServiceInstaller::kLogError | ComServiceInstaller::kLogInfo,
                                    {environment_.paths, environment_.runner, nullptr, environment_.clock});
      // An image being attached when the helper went may have been attached unrecorded.
      std::vector<fs::path> volumes(job.volumes.begin(), job.volumes.end());
      for (const auto& image : job.images)
        for (auto& volume : installer.volumesAttachedFrom(image)) volumes.push_back(std::move(volume));
      for (const auto& volume : volumes) installer.detachImage(volume);
    }
    // Only a record this very job wrote last is ended: a newer request's stays as it is.
    const auto file = StatusFile::open(*environment_.paths, job.statusFile);
    const auto record = file ? file->read() : std::nullopt;
    // A record with no "job", or another job's id, belongs to a newer request and is left. nullopt
    // compares unequal, so it is skipped too.
    if (!record || json::stringMember(*record, "job") != job.id) continue;
    if (isFinal(json::stringMember(*record, "status").value_or(""))) continue;
    auto env = environment_;
    env.job = job.id;
    env.deployment = job.deployment;
    // The environment carries this job's id and deployment, so the final write is made in that
    // job's name.
    writeStatusToFile(env, job.statusFile, "installFailed");
  }
  // This runs after every job's volumes are detached, so the partial files are no longer in use.
  removePartialDownloads(*environment_.paths);
  ComServiceInstaller::finishInterruptedInstallations(*environment_.paths);
}

}  // namespace lv::helper
