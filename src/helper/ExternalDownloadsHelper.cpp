#include "helper/ExternalDownloadsHelper.h"

#include <sys/stat.h>

#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"
#include "core/install/StatusFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kInfoLogLevel = 7;  // errors, warnings and informational messages

}  // namespace

void ExternalDownloadsHelper::createComService() {
  comService = std::make_unique<ComServiceInstaller>(
      this, kInfoLogLevel, ComServiceInstaller::Collaborators{env_.paths, env_.runner, nullptr, env_.clock});
  comService->outputFileStamp = jobStamp(env_);
  comService->volumeWatcher = env_.volumeWatcher;
}

void ExternalDownloadsHelper::startExternalDownload(const std::string& fileUrl, const std::string& appName,
                                                    const std::string& statusFilePath) {
  createComService();
  executableName = appName;
  statusFile = statusFilePath;
  auto download = downloadFile(fileUrl, env_, false);
  if (!download.file) {
    writeStatusToFileWithStatus("downloadFailed");
    LV_LOG_ERROR("Failed to download file:  {}", download.error.empty() ? "Unknown error" : download.error);
    return;
  }
  writeStatusToFileWithStatus("downloadCompleted");
  installDownloadedApp(*download.file);
}

void ExternalDownloadsHelper::installDownloadedApp(const fs::path& path) {
  LV_LOG_INFO("onFileDownloadSuccess {}", path.string());
  comService->outputFilePath = statusFile;
  comService->executeDeployRequestForApp(path, executableName, std::nullopt);
  if (outcomeReported_ && !deployFailed_) {
    waitBeforeInstallCompleted(env_);
    writeStatusToFileWithStatus("installCompleted");
    return;
  }
  // The agent polls until a final status: a failed installation says so, unless the file
  // now holds the licence agreement of this very image for the agent to show. Only that
  // image stays, for as long as its agreement is pending.
  if (deployFailed_ && holdsLicenceRecordFor(path)) return;
  if (!outcomeReported_) LV_LOG_ERROR("Nothing was installed from {}; documents are not opened as root.", path.string());
  comService->deleteInstallationFile(path);
  writeStatusToFileWithStatus("installFailed");
}

bool ExternalDownloadsHelper::holdsLicenceRecordFor(const fs::path& image) const {
  auto file = StatusFile::open(*env_.paths, statusFile);
  auto record = file ? file->read() : std::nullopt;
  // The user's file: any key may hold anything.
  return record && json::stringMember(*record, "reason") == "eula" &&
         json::stringMember(*record, "filePath") == image.string();
}

std::optional<fs::path> ExternalDownloadsHelper::licensedImage(const nlohmann::json& record) const {
  const auto named = status::licensedImagePath(record);
  if (!named) {
    LV_LOG_ERROR("The status file names no disk image to install.");
    return std::nullopt;
  }
  const fs::path image = *named;
  const auto folder = helperDownloadFolder(*env_.paths);
  struct stat st{};
  // Only a file this helper downloaded: directly in its own folder, no "..", no link.
  if (!folder || image.lexically_normal() != image || image.parent_path() != *folder ||
      ::lstat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    LV_LOG_ERROR("Licensed image {} refused: it is not a file the helper downloaded.", image.string());
    return std::nullopt;
  }
  return image;
}

void ExternalDownloadsHelper::installLicensedDmg(const std::string& statusFilePath, const std::string& appName) {
  createComService();
  executableName = appName;
  statusFile = statusFilePath;
  auto file = StatusFile::open(*env_.paths, statusFile);
  auto record = file ? file->read() : std::nullopt;
  const auto image = record ? licensedImage(*record) : std::nullopt;
  if (!image) {
    writeStatusToFileWithStatus("installFailed");
    return;
  }
  writeStatusToFileWithStatus("downloadCompleted");
  const bool installed = comService->convertImageAndInstallApp(*image);
  // The agreement is answered: nothing uses the image any more.
  comService->deleteInstallationFile(*image);
  writeStatusToFileWithStatus(installed ? "installCompleted" : "installFailed");
}

void ExternalDownloadsHelper::onDeploySuccess() { outcomeReported_ = true; }

void ExternalDownloadsHelper::onDeployError(const std::string& message) {
  outcomeReported_ = true;
  deployFailed_ = true;
  LV_LOG_ERROR("onDeployError {}", message);
}

void ExternalDownloadsHelper::writeStatusToFileWithStatus(const std::string& status) {
  writeStatusToFile(env_, statusFile, status);
}

}  // namespace lv::helper
