#pragma once
#include <filesystem>
#include <memory>
#include <string>

#include "core/install/ComServiceInstaller.h"
#include "helper/HelperDownloads.h"

namespace lv::helper {

// "tpc_download": downloads a remote-desktop client's installer as root, installs it with
// the installer that fits the client, and reports each stage in the status file. One
// handler per request; it receives the outcome of its own installation.
class TPCDownloadsHelper final : public ComServiceDeployDelegate {
 public:
  explicit TPCDownloadsHelper(DownloadsEnvironment environment) : env_(std::move(environment)) {}

  // Runs the download and installation to their end (the helper calls it on its worker).
  void downloadAndInstall(const std::string& fileUrl, const std::string& bundleId, const std::string& statusFile);
  void installDownloadedFile(const std::filesystem::path& path);
  void writeStatusToFileWithStatus(const std::string& status);

  void onDeploySuccess() override;
  void onDeployError(const std::string& message) override;

  static constexpr char parallelsBundleID[] = "com.2X.Client.Mac";
  static constexpr char vmWareBundleID[] = "com.vmware.horizon";
  static constexpr char omnissaBundleID[] = "com.omnissa.horizon.client.mac";
  static constexpr char microsoftRemoteDesktopBundleID[] = "com.microsoft.rdc.macos";

 private:
  DownloadsEnvironment env_;
  std::unique_ptr<ComServiceInstaller> comService;
  std::string targetBundleId;
  std::string statusFile;
  // The installer succeeded: "installCompleted" follows 2.0 s after its result is logged.
  bool installSucceeded_ = false;
};

}  // namespace lv::helper
