#pragma once
#include <memory>
#include <optional>
#include <string>

#include "core/helper/HelperProtocol.h"
#include "helper/HelperDownloads.h"
#include "helper/InstallationWorker.h"
#include "helper/JobJournal.h"

namespace lv::helper {

// The helper's three download commands: each starts a new handler on the installation
// worker and returns at once with the reply the command table gives. Every job is kept in
// the journal from its request to its final status, which it writes also when it throws.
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
  // "job_state": "queued", "running" or "none" for the newest job reporting into the status
  // file; retval is the bytes of the download under way (0 when none).
  helper_protocol::HelperReply jobState(const std::string& statusFile);

  // At start, before any request: ends the jobs a killed helper left. A status that job
  // wrote last becomes "installFailed", the volumes it attached are detached, and partial
  // downloads are removed.
  void endPredecessorsJobs();

  // Ends the work cleanly (see InstallationWorker::stop).
  void stop() { worker_.stop(); }
  void waitUntilIdle() { worker_.waitUntilIdle(); }

 private:
  using Handler = std::function<void(const DownloadsEnvironment&)>;
  // Queues `run` as a job; `abandoned` is the status written when it never runs.
  void submit(const std::string& statusFile, const std::string& deployment, bool stampRecord, Handler run,
              const char* abandoned);

  DownloadsEnvironment environment_;
  JobJournal journal_;
  InstallationWorker worker_;
};

}  // namespace lv::helper
