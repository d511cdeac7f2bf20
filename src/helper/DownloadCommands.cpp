#include "helper/DownloadCommands.h"

#include "core/install/StatusFile.h"
#include "core/log/Log.h"
#include "helper/ExternalDownloadsHelper.h"
#include "helper/TPCDownloadsHelper.h"

namespace lv::helper {

DownloadCommands::DownloadCommands()
    : DownloadCommands(Paths::fromEnvironment(), std::make_shared<PosixProcessRunner>(), systemClock()) {}

DownloadCommands::DownloadCommands(std::shared_ptr<const Paths> paths, std::shared_ptr<ProcessRunner> runner,
                                   std::shared_ptr<Clock> clock)
    : environment_{std::move(paths), std::move(runner), std::move(clock), nullptr} {
  environment_.cancel = &worker_.stopping();
}

namespace {

// Nothing is downloaded or installed for a status file root would not write: the agent
// could not follow the work, and the request did not come from the agent of this user.
bool statusFileAccepted(const Paths& paths, const std::string& statusFile, const char* command) {
  if (StatusFile::open(paths, statusFile)) return true;
  LV_LOG_ERROR("{}: the status file {} is not accepted; nothing is downloaded or installed.", command, statusFile);
  return false;
}

}  // namespace

// A job that never runs still ends the agent's polling with a final status.
helper_protocol::HelperReply DownloadCommands::tpcDownload(const std::string& fileUrl, const std::string& bundleId,
                                                           const std::string& statusFile) {
  if (!statusFileAccepted(*environment_.paths, statusFile, "tpc_download")) return {"", 0};
  auto env = environment_;
  worker_.submit({[env, fileUrl, bundleId, statusFile] {
                    TPCDownloadsHelper(env).downloadAndInstall(fileUrl, bundleId, statusFile);
                  },
                  [env, statusFile] { writeStatusToFile(*env.paths, statusFile, "downloadFailed"); }});
  return {"", 0};
}

void DownloadCommands::externalDownload(const std::string& fileUrl, const std::string& appName,
                                        const std::string& statusFile) {
  if (!statusFileAccepted(*environment_.paths, statusFile, "external_download")) return;
  auto env = environment_;
  worker_.submit({[env, fileUrl, appName, statusFile] {
                    ExternalDownloadsHelper(env).startExternalDownload(fileUrl, appName, statusFile);
                  },
                  [env, statusFile] { writeStatusToFile(*env.paths, statusFile, "downloadFailed"); }});
}

void DownloadCommands::installLicensedDmg(const std::string& statusFile, const std::string& appName) {
  if (!statusFileAccepted(*environment_.paths, statusFile, "install_licensed_dmg")) return;
  auto env = environment_;
  worker_.submit({[env, statusFile, appName] { ExternalDownloadsHelper(env).installLicensedDmg(statusFile, appName); },
                  [env, statusFile] { writeStatusToFile(*env.paths, statusFile, "installFailed"); }});
}

}  // namespace lv::helper
