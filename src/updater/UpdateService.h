#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/crypto/PackageSignature.h"
#include "core/helper/PrivilegedTaskRunner.h"
#include "core/config/Utilities.h"
#include "platform/Paths.h"
#include "platform/Workspace.h"

namespace lv::updater {

// Failure codes of an update; the window shows one message key per code.
inline constexpr const char* kFailedUpdateUrlMissing = "failed-update-url-missing";
inline constexpr const char* kFailedDownloadFailed = "failed-download-failed";
inline constexpr const char* kFailedRunPackage = "failed-run-package";
inline constexpr const char* kFailedExceptionOccured = "failed-exception-occured";

// The reports of one update. Called on the update's own thread; the default does nothing.
class UpdateServiceDelegate {
 public:
  virtual ~UpdateServiceDelegate() = default;
  virtual void onUpdateError(const std::string& /*code*/) {}
  virtual void onUpdatePackageDownloaded() {}
  virtual void onUpdateSuccessful() {}
  virtual void onVersioningResponseAquired() {}
  virtual void showWindow() {}
};

// What the service works with besides its delegate.
struct UpdateEnvironment {
  std::shared_ptr<const Paths> paths;
  std::filesystem::path bundlePath;  // Lumivane Updater.app
  std::shared_ptr<PrivilegedTaskRunner> privilegedRunner;
  std::shared_ptr<Workspace> workspace;  // starts the agent again after an update
};

// Decides whether the installed agent is older than the Hub's minimum version, downloads
// the agent's installer package, checks its signature and installs it as root.
class UpdateService {
 public:
  // Log level bits: 1 error, 2 warning, 4 info.
  UpdateService(UpdateServiceDelegate* delegate, int andLogLevel, UpdateEnvironment environment);

  // The whole update, blocking; never on the main thread.
  void updateLumivane();
  // The saved package, or nothing.
  std::optional<std::filesystem::path> downloadUpdatePackage(const std::string& url);
  bool runUpgradePackage(const std::filesystem::path& path);

  void alertUpdateError(const std::string& code);
  void alertUpdatePackageDownloaded();
  void alertUpdateSuccessful();
  void alertVersionigResponseAquired();

  // Where downloads go: the user's temporary folder.
  std::optional<std::filesystem::path> packagePath() const;
  Utilities& utilities() { return utilities_; }

 private:
  void startAgentAgain();

  UpdateServiceDelegate* delegate_;
  int logLevel_;
  UpdateEnvironment env_;
  Utilities utilities_;
};

// The signer a package must have: the trust anchor (LUMIVANE_PACKAGE_TRUST_ANCHOR, by default
// the certificate in the updater bundle's resources) and the team identifier
// (LUMIVANE_PACKAGE_TEAM_ID, by default the maker's).
PackageSigningRequirement packageSigningRequirement(const std::filesystem::path& updaterBundle);
// The tool in the updater bundle that installs a package as root.
std::filesystem::path installUpdateTool(const std::filesystem::path& updaterBundle);

}  // namespace lv::updater
