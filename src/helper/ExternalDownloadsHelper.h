#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/install/ComServiceInstaller.h"
#include "helper/HelperDownloads.h"

namespace lv::helper {

// "external_download" and "install_licensed_dmg": downloads a Mac application as root and
// installs it, or installs a downloaded image once its licence agreement was accepted.
// One handler per request; it receives the outcome of its own installation.
class ExternalDownloadsHelper final : public ComServiceDeployDelegate {
 public:
  explicit ExternalDownloadsHelper(DownloadsEnvironment environment) : env_(std::move(environment)) {}

  // Both run to their end (the helper calls them on its worker).
  void startExternalDownload(const std::string& fileUrl, const std::string& appName, const std::string& statusFile);
  void installDownloadedApp(const std::filesystem::path& path);
  void installLicensedDmg(const std::string& statusFile, const std::string& appName);
  void writeStatusToFileWithStatus(const std::string& status);

  void onDeploySuccess() override;
  void onDeployError(const std::string& message) override;

 private:
  void createComService();
  // The image a licence-agreement record names, when it is a regular file that this
  // helper downloaded; nothing otherwise.
  std::optional<std::filesystem::path> licensedImage(const nlohmann::json& record) const;
  bool holdsLicenceRecordFor(const std::filesystem::path& image) const;

  DownloadsEnvironment env_;
  std::unique_ptr<ComServiceInstaller> comService;
  std::string executableName;
  std::string statusFile;
  bool outcomeReported_ = false;
  bool deployFailed_ = false;
};

}  // namespace lv::helper
