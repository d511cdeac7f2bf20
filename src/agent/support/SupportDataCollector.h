#pragma once
#include <filesystem>
#include <functional>
#include <memory>

#include "agent/frontend/FrontEnd.h"
#include "agent/status/StatusWindowController.h"
#include "agent/support/SupportArchive.h"
#include "platform/MainQueue.h"

namespace lv {

// "Collect Support Data": the user picks a folder, the archive is written there off the
// main thread, and the folder is shown in the file manager. Main thread only.
class SupportDataCollector {
 public:
  SupportDataCollector(const SupportDataCollector&) = delete;
  SupportDataCollector& operator=(const SupportDataCollector&) = delete;
  // Writes the archive off the main thread.
  using BackgroundRunner = std::function<void(Task)>;
  // Shows a folder in the file manager.
  using FolderRevealer = std::function<void(const std::filesystem::path&)>;

  SupportDataCollector(FrontEnd& frontEnd, StatusWindowController& window, MainQueue& mainQueue,
                       BackgroundRunner runInBackground, SupportArchive archive, FolderRevealer reveal);

  void copyLogFiles();

 private:
  void folderChosen(const std::optional<std::filesystem::path>& folder);
  void archiveWritten(const std::filesystem::path& folder, const std::optional<std::string>& failure);

  FrontEnd& frontEnd_;
  StatusWindowController& window_;
  MainQueue& mainQueue_;
  BackgroundRunner runInBackground_;
  SupportArchive archive_;
  FolderRevealer reveal_;
  int writing_ = 0;
  std::shared_ptr<SupportDataCollector*> self_ = std::make_shared<SupportDataCollector*>(this);
};

}  // namespace lv
