// Deploy requests and the client installer triggers: what kind of file arrived, which
// installer it goes to, and what becomes of the download afterwards.
#include <chrono>
#include <exception>
#include <system_error>

#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "core/install/ComServiceInstaller.h"
#include "platform/FileTypes.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// A moment between the installation and removing its file, as the installers expect.
constexpr Clock::Duration kDeleteDelay{100};

}  // namespace

ComServiceInstaller::ComServiceInstaller(ComServiceDeployDelegate* delegate, unsigned logLevel,
                                         Collaborators collaborators)
    : delegate_(delegate), logLevel_(logLevel), c_(std::move(collaborators)) {
  // Empty collaborators get defaults, so runTask and the sleep before deletion can always
  // dereference runner and clock. The workspace gets no default and is checked where documents are
  // opened.
  if (!c_.runner) c_.runner = std::make_shared<PosixProcessRunner>();
  if (!c_.clock) c_.clock = systemClock();
}

// setting() is handed the system tool path as its fallback. installer() does the same for the
// package tool.
std::string ComServiceInstaller::hdiutil() const { return setting("LUMIVANE_HDIUTIL_TOOL", "/usr/bin/hdiutil"); }
std::string ComServiceInstaller::installer() const {
  return setting("LUMIVANE_INSTALLER_TOOL", "/usr/sbin/installer");
}

void ComServiceInstaller::alertDeploySuccess() {
  if (delegate_) delegate_->onDeploySuccess();
}

void ComServiceInstaller::alertDeployError(const std::string& message) {
  if (delegate_) delegate_->onDeployError(message);
}

ComServiceInstaller::TaskResult ComServiceInstaller::runTask(const std::string& tool,
                                                             const std::vector<std::string>& arguments) {
  // The joined command line is only for the log. The runner receives the tool and the argument
  // list as they are.
  std::string commandLine = tool;
  for (const auto& argument : arguments) commandLine += " " + argument;
  LV_LOG_INFO("Command : {}", commandLine);
  auto result = c_.runner->run(tool, arguments);
  LV_LOG_INFO("Result : {}", result.output);
  // A process that never started reports status -1, so every caller's test for status 0 counts it
  // as a failure.
  return {std::move(result.output), result.started ? result.exitStatus : -1};
}

bool ComServiceInstaller::checkDownloadedImage(const fs::path& path) {
  std::error_code ec;
  // symlink_status makes a link count as present even when its target is gone. An error while
  // checking leaves a status that exists() reads as absent.
  if (fs::exists(fs::symlink_status(path, ec))) return true;
  if (logsErrors()) LV_LOG_ERROR("Download path for the application's installation can't be found.");
  return false;
}

bool ComServiceInstaller::typeOfFile(const fs::path& path, const std::string& conformsToType) {
  return filetypes::typeOfFile(path, conformsToType);
}

void ComServiceInstaller::executeDeployRequestForApp(const fs::path& file, const std::string& /*withExecutableName*/,
                                                     const std::optional<nlohmann::json>& /*withAdditionalData*/) {
  try {
    if (logsInfo()) LV_LOG_INFO("Started executing deploy request...");
    if (!checkDownloadedImage(file)) {
      if (logsErrors()) LV_LOG_ERROR("Failed to find applications installation at: {}", file.string());
      alertDeployError("Application's installation can't be found.");
      return;
    }
    // Electronic-publication and PDF files are handed to the workspace and kept. Neither branch
    // deletes the file or sends a success or error alert.
    if (typeOfFile(file, filetypes::kElectronicPublication)) {
      if (logsInfo()) LV_LOG_INFO("ElectronicPublication File detected: {}", file.string());
      if (!c_.workspace || !c_.workspace->openFile(file))
        LV_LOG_ERROR("The document could not be opened: {}", file.string());
      return;
    }
    if (typeOfFile(file, filetypes::kPdf)) {
      if (logsInfo()) LV_LOG_INFO("PDF File detected: {}", file.string());
      if (!c_.workspace || !c_.workspace->openFile(file))
        LV_LOG_ERROR("The document could not be opened: {}", file.string());
      return;
    }
    if (typeOfFile(file, filetypes::kDiskImage)) {
      if (!installApplicationFromDiskImage(file)) {
        if (logsErrors()) LV_LOG_ERROR("Failed to install application from disk image: {}", file.string());
        alertDeployError("Failed to install application from disk image.");
        return;  // kept: a licence-agreement record may name it
      }
    } else if (typeOfFile(file, filetypes::kInstallerPackage)) {
      if (!installPkgFile(file)) {
        if (logsErrors()) LV_LOG_ERROR("Failed to install pkg file from path: {}", file.string());
        alertDeployError("Failed to install pkg file.");
        deleteInstallationFile(file);
        return;
      }
    } else {
      if (logsErrors()) LV_LOG_ERROR("Unknown file type encountered.");
      alertDeployError("Unknown file type encountered.");
      deleteInstallationFile(file);
      return;
    }
    // Only the two successful install branches reach here. They wait kDeleteDelay, delete the
    // download, then report success, so success is announced after the file is gone.
    c_.clock->sleepFor(kDeleteDelay);
    deleteInstallationFile(file);
    if (logsInfo()) LV_LOG_INFO("Deploy request executed.");
    alertDeploySuccess();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while executing deploy request. Exception message: {}", e.what());
    alertDeployError("Exception caught.");
  }
}

// Unlike executeDeployRequestForApp, this checks neither existence nor type and does not wait
// before deleting. On failure the image is kept.
bool ComServiceInstaller::triggerDmgInstallation(const fs::path& image) {
  if (installApplicationFromDiskImage(image)) {
    deleteInstallationFile(image);
    alertDeploySuccess();
    return true;
  }
  if (logsErrors()) LV_LOG_ERROR("Failed to execute Horizon installation.");
  alertDeployError("Failed to execute Horizon installation.");
  return false;
}

// Here the package is deleted whether or not installation succeeds. The result goes both to the
// delegate and to the caller.
bool ComServiceInstaller::triggerPkgInstallation(const fs::path& package) {
  if (installPkgFile(package)) {
    deleteInstallationFile(package);
    alertDeploySuccess();
    return true;
  }
  if (logsErrors()) LV_LOG_ERROR("Failed to execute Parallels installation.");
  deleteInstallationFile(package);
  alertDeployError("Failed to execute Parallels installation.");
  return false;
}

void ComServiceInstaller::deleteInstallationFile(const fs::path& path) { remover_.removeAll(path); }

}  // namespace lv
