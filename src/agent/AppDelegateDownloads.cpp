// The agent's own download: its progress in the status window and what becomes of the file.
#include "agent/AppDelegate.h"

#include "core/log/Log.h"
#include "platform/FileTypes.h"

namespace lv {

void AppDelegate::onFileDownloadError() {
  onMain([](AppDelegate& self) { self.states_->setDownloadFileErrorState(); });
}

void AppDelegate::onFileDownloadProgressChanged(float progress) {
  onMain([progress](AppDelegate& self) { self.model_.setProgressBarValue(progress); });
}

void AppDelegate::onFileDownloadSuccess(const std::string& path) {
  executor_.executeInBackground(
      [this, path] {
        onMain([](AppDelegate& self) { self.states_->setLaunchPackageDeployingState(); });
        LV_LOG_INFO("Starting installation with the file at: {}", path);
        // A download of this kind is a document, not a deployment: no executable name.
        context_.comService->executeDeployRequestForApp(path, "", std::nullopt);
        // A document is opened and nothing reports back; the window goes once it is handed over.
        if (filetypes::typeOfFile(path, filetypes::kElectronicPublication) || filetypes::typeOfFile(path, filetypes::kPdf))
          onMain([](AppDelegate& self) { self.window_->hideWindowWithDelay(); });
      },
      false);
}

}  // namespace lv
