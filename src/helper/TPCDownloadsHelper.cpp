/*
 * Handles one third-party client request. downloadAndInstall creates the installer service with
 * this object as its delegate, downloads the file, and records downloadFailed or downloadCompleted
 * in the status file. installDownloadedFile then chooses a pkg or dmg installation from the bundle
 * id and the file's extension. installSucceeded_ is read right after the trigger returns, so only
 * a success reported by then leads to installCompleted; onDeployError writes installFailed.
 * statusFile and comService are set only by downloadAndInstall, so the other methods depend on it
 * having run first.
 */
#include "helper/TPCDownloadsHelper.h"

#include "core/log/Log.h"

namespace lv::helper {
namespace {

constexpr unsigned kInfoLogLevel = 7;  // errors, warnings and informational messages

}  // namespace

void TPCDownloadsHelper::downloadAndInstall(const std::string& fileUrl, const std::string& bundleId,
                                            const std::string& statusFilePath) {
  LV_LOG_INFO("download : {}", fileUrl);
  // A new installer is made on each call, replacing any earlier one; this handler is its delegate.
  comService = std::make_unique<ComServiceInstaller>(
      this, kInfoLogLevel, ComServiceInstaller::Collaborators{env_.paths, env_.runner, nullptr, env_.clock});
  targetBundleId = bundleId;
  statusFile = statusFilePath;
  // The server's certificate is checked the normal way; no credential is offered.
  if (fileUrl.rfind("https://", 0) == 0) LV_LOG_INFO("didReceive challenge ");
  auto download = downloadFile(fileUrl, env_, true);
  if (!download.file) {
    writeStatusToFileWithStatus("downloadFailed");
    LV_LOG_ERROR("Failed to download file:  {}", download.error.empty() ? "Unknown error" : download.error);
    return;
  }
  LV_LOG_INFO("File downloaded to: {} ", download.file->string());
  writeStatusToFileWithStatus("downloadCompleted");
  installDownloadedFile(*download.file);
}

void TPCDownloadsHelper::installDownloadedFile(const std::filesystem::path& path) {
  LV_LOG_INFO("onFileDownloadSuccess {}", path.string());
  const std::string extension = path.extension().string();
  bool result = false;
  // Parallels always takes the pkg path, and Microsoft Remote Desktop goes by extension. VMware
  // and Omnissa take the dmg path. Any other bundle id, or another Microsoft extension, runs no
  // installer, and result stays false.
  if (targetBundleId == parallelsBundleID) {
    result = comService->triggerPkgInstallation(path);
  } else if (targetBundleId == microsoftRemoteDesktopBundleID && extension == ".dmg") {
    result = comService->triggerDmgInstallation(path);
  } else if (targetBundleId == microsoftRemoteDesktopBundleID && extension == ".pkg") {
    result = comService->triggerPkgInstallation(path);
  } else if (targetBundleId == vmWareBundleID || targetBundleId == omnissaBundleID) {
    result = comService->triggerDmgInstallation(path);
  }
  // The trigger's result is only logged; completion is decided by the delegate's flag.
  LV_LOG_INFO("Installation Result: {}", result ? 1 : 0);
  if (installSucceeded_) {
    waitBeforeInstallCompleted(env_);
    writeStatusToFileWithStatus("installCompleted");
    return;
  }
  // A failed or unsupported installer is final for this file: no later step uses it.
  // Without an installer the status stays "downloadCompleted".
  comService->deleteInstallationFile(path);
}

void TPCDownloadsHelper::onDeploySuccess() {
  LV_LOG_INFO("onDeploySuccess");
  installSucceeded_ = true;
}

void TPCDownloadsHelper::onDeployError(const std::string& message) {
  LV_LOG_ERROR("onDeployError {}", message);
  writeStatusToFileWithStatus("installFailed");
}

void TPCDownloadsHelper::writeStatusToFileWithStatus(const std::string& status) {
  // The status file's name is resolved through the environment's paths; it is empty until
  // downloadAndInstall has set it.
  writeStatusToFile(*env_.paths, statusFile, status);
}

}  // namespace lv::helper
