#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/helper/HelperProtocol.h"
#include "helper/HelperDownloads.h"
#include "helper/InstallationWorker.h"

namespace lv::helper {

// The helper's three download commands: each starts a new handler on the installation
// worker and returns at once with the reply the command table gives.
class DownloadCommands {
 public:
  // Paths from the environment, real processes and the system clock.
  DownloadCommands();
  DownloadCommands(std::shared_ptr<const Paths> paths, std::shared_ptr<ProcessRunner> runner,
                   std::shared_ptr<Clock> clock);

  // "tpc_download": "" and 0 once the download has been started.
  helper_protocol::HelperReply tpcDownload(const std::string& fileUrl, const std::string& bundleId,
                                           const std::string& statusFile);
  // "external_download" and "install_licensed_dmg": no reply.
  void externalDownload(const std::string& fileUrl, const std::string& appName, const std::string& statusFile);
  void installLicensedDmg(const std::string& statusFile, const std::string& appName);

  // Ends the work cleanly (see InstallationWorker::stop).
  void stop() { worker_.stop(); }
  void waitUntilIdle() { worker_.waitUntilIdle(); }

 private:
  DownloadsEnvironment environment_;
  InstallationWorker worker_;
};

}  // namespace lv::helper
