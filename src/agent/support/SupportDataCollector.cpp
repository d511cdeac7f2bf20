/*
 * Lets the user choose a destination folder and writes the support archive there without holding
 * up the main thread. copyLogFiles opens the folder panel. folderChosen hides the window, marks
 * the front end busy and runs SupportArchive::writeInto on the background runner, or inline when
 * there is none. The outcome is posted to the main queue into archiveWritten, which clears the
 * busy mark after the last write, then alerts on failure or reveals the folder. Callbacks capture
 * weak pointers to self_, so they do nothing once the collector is gone.
 */
#include "agent/support/SupportDataCollector.h"

#include "core/log/Log.h"

namespace lv {

SupportDataCollector::SupportDataCollector(FrontEnd& frontEnd, StatusWindowController& window, MainQueue& mainQueue,
                                           BackgroundRunner runInBackground, SupportArchive archive,
                                           FolderRevealer reveal)
    : frontEnd_(frontEnd), window_(window), mainQueue_(mainQueue), runInBackground_(std::move(runInBackground)),
      archive_(std::move(archive)), reveal_(std::move(reveal)) {}

void SupportDataCollector::copyLogFiles() {
  if (frontEnd_.isFolderPanelVisible()) {
    // The panel of an earlier request is still up, above every window: leave it to the user.
    window_.bringWindowToFront();
    window_.hideWindowWithoutDelay();
    return;
  }
  // If the collector is destroyed before the panel answers, lock() fails and the choice is
  // dropped.
  std::weak_ptr weak(self_);
  frontEnd_.chooseFolder({.prompt = "Select Destination Folder", .canCreateDirectories = true},
                         [weak](std::optional<std::filesystem::path> folder) {
                           if (auto self = weak.lock()) (*self)->folderChosen(folder);
                         });
}

void SupportDataCollector::folderChosen(const std::optional<std::filesystem::path>& folder) {
  window_.hideWindowWithoutDelay();
  if (!folder) return;
  LV_LOG_INFO("Collecting support data into {}", folder->string());
  // writing_ counts writes in flight, and busy is set only for the first. For example, two folders
  // chosen while the first write runs keep busy on until both finish.
  if (writing_++ == 0) frontEnd_.setBusy(true);
  // Logs can be large: the interface goes on while the archive is written.
  auto write = [weak = std::weak_ptr(self_), archive = archive_, folder = *folder, &mainQueue = mainQueue_] {
    auto failure = archive.writeInto(folder);
    mainQueue.post([weak, folder, failure] {
      if (auto self = weak.lock()) (*self)->archiveWritten(folder, failure);
    });
  };
  if (runInBackground_) {
    runInBackground_(std::move(write));
  } else {
    write();
  }
}

void SupportDataCollector::archiveWritten(const std::filesystem::path& folder,
                                          const std::optional<std::string>& failure) {
  // The count drops before the failure check, so busy also clears when writing fails.
  if (--writing_ == 0) frontEnd_.setBusy(false);
  if (failure) {
    LV_LOG_ERROR("Failed to write the support data into {}: {}", folder.string(), *failure);
    frontEnd_.runAlert({AlertStyle::Warning, "The support data could not be saved",
                        "\"" + std::string(SupportArchive::kArchiveName) + "\" could not be written in \"" +
                            folder.string() + "\": " + *failure + ". Choose another folder and try again.",
                        {"OK"}});
    return;
  }
  LV_LOG_INFO("Support data saved in {}", (folder / SupportArchive::kArchiveName).string());
  // The folder is revealed only on success and only when a revealer was given.
  if (reveal_) reveal_(folder);
}

}  // namespace lv
