#pragma once
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/install/VolumeWatcher.h"
#include "platform/Clock.h"
#include "platform/FileRemover.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"
#include "platform/RunningApplications.h"
#include "platform/Workspace.h"

namespace lv {

// Outcome of an installation, sent to the delegate of the service that ran it.
class ComServiceDeployDelegate {
 public:
  virtual ~ComServiceDeployDelegate() = default;
  virtual void onDeploySuccess() {}
  virtual void onDeployError(const std::string& /*message*/) {}
};

// The installation half of ComService, shared by the agent and the privileged helper:
// recognising a downloaded file, mounting disk images with hdiutil, installing the bundles
// and packages on them, converting an image that carries a licence agreement, running
// applications, and the small queries. The agent opens documents and launches
// applications with it; the helper (root) installs with it.
//
// Each instance reports to its own delegate, so an installation's outcome always reaches
// the handler that started it.
class ComServiceInstaller {
 public:
  struct Collaborators {
    std::shared_ptr<const Paths> paths;
    std::shared_ptr<ProcessRunner> runner;  // default: PosixProcessRunner
    // Opens documents and launches applications; none in the helper, which opens nothing
    // as root.
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Clock> clock;  // default: the system clock
    // The program's own watch, which knows the processes it has seen; without it (or once
    // it is gone) each question looks at all processes afresh.
    std::weak_ptr<RunningApplications> runningApplications;
  };
  // Log level bits: 1 error lines, 4 info lines.
  static constexpr unsigned kLogError = 1u << 0;
  static constexpr unsigned kLogInfo = 1u << 2;

  // initWithDelegate:andWithLogLevel:
  ComServiceInstaller(ComServiceDeployDelegate* delegate, unsigned logLevel, Collaborators collaborators);
  virtual ~ComServiceInstaller() = default;

  // The deployment status file that a refused attach records its licence agreement in; set
  // by the helper before a deployment, absent in the agent.
  std::optional<std::filesystem::path> outputFilePath;
  // Keys the records written to outputFilePath carry besides their own (whose job it is).
  nlohmann::json outputFileStamp = nlohmann::json::object();
  // Told of each image about to be attached (its path), then of its volume attached and
  // detached again (the mount point), so that a helper killed anywhere in between can
  // detach the volume at its next start.
  VolumeWatcher volumeWatcher;

  void executeDeployRequestForApp(const std::filesystem::path& file, const std::string& withExecutableName,
                                  const std::optional<nlohmann::json>& withAdditionalData);
  bool checkDownloadedImage(const std::filesystem::path& path);
  bool typeOfFile(const std::filesystem::path& path, const std::string& conformsToType);
  bool installApplicationFromDiskImage(const std::filesystem::path& image);
  std::optional<std::filesystem::path> attachImage(const std::filesystem::path& image);
  void detachImage(const std::filesystem::path& mountPoint);
  // Mount points of the volumes attached from `image`, as hdiutil lists them.
  std::vector<std::filesystem::path> volumesAttachedFrom(const std::filesystem::path& image);
  bool convertImageAndInstallApp(const std::filesystem::path& image);
  bool installApplicationsFromLocation(const std::filesystem::path& folder);
  bool installPkgFile(const std::filesystem::path& package);
  bool installAppFile(const std::filesystem::path& bundle);
  // At the helper's start: removes what an interrupted installAppFile left in
  // "/Applications" and puts back a bundle it had set aside and not replaced.
  static void finishInterruptedInstallations(const Paths& paths);
  // Whether a name in "/Applications" is one of installAppFile's temporaries.
  static bool isInstallationTemporary(const std::string& name);
  void deleteInstallationFile(const std::filesystem::path& path);
  bool triggerDmgInstallation(const std::filesystem::path& image);
  bool triggerPkgInstallation(const std::filesystem::path& package);
  bool runApplication(const std::string& applicationPath);
  bool isLauncherInstalled(const std::string& bundleFileName);
  bool isApplicationInstalled(const std::string& bundleIdentifier);
  std::optional<std::filesystem::path> getApplicationBundlePath(const std::string& bundleIdentifier);
  bool isApplicationRunningByBundleIdentifier(const std::string& bundleIdentifier);
  bool isJamfInstalled();

  void alertDeploySuccess();
  void alertDeployError(const std::string& message);

 protected:
  const Paths& paths() const { return *c_.paths; }
  const std::shared_ptr<Clock>& clock() const { return c_.clock; }
  // The application bundle with this identifier below "/Applications", if any.
  std::optional<std::filesystem::path> findApplication(const std::string& bundleIdentifier) const;
  unsigned logLevel() const { return logLevel_; }

 private:
  struct TaskResult {
    std::string output;
    int status = -1;
  };
  // runTask: the tool with its arguments, no shell; standard output captured.
  TaskResult runTask(const std::string& tool, const std::vector<std::string>& arguments);
  bool logsErrors() const { return (logLevel_ & kLogError) != 0; }
  bool logsInfo() const { return (logLevel_ & kLogInfo) != 0; }
  void recordLicenceAgreement(const std::string& attachOutput, const std::filesystem::path& image);
  std::string hdiutil() const;
  std::string installer() const;

  ComServiceDeployDelegate* delegate_;
  unsigned logLevel_;
  Collaborators c_;
  FileRemover remover_;
};

}  // namespace lv
