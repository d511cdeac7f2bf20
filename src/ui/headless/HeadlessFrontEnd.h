#pragma once
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "agent/frontend/FrontEnd.h"
#include "jsonlines/HeadlessWindowLines.h"
#include "jsonlines/JsonLineWriter.h"
#include "platform/MainQueue.h"

namespace lv {

// The front end of `Lumivane --headless`: every change of the status window, the menu
// and the status icon becomes one JSON object on a line of its own. Alerts and folder
// panels are answered from settings:
//   LUMIVANE_ALERT_ANSWER  button title or its position from 1; several answers for
//                          successive alerts are separated by "|", the last one repeats;
//                          unset or unmatched takes the first (default) button.
//   LUMIVANE_FOLDER_ANSWER the chosen folder; unset means the user cancelled.
//   LUMIVANE_EULA_ANSWER   "Agree" or "Disagree" for every licence agreement shown; unset,
//                          the agreement waits for a button action.
class HeadlessFrontEnd final : public FrontEnd {
 public:
  HeadlessFrontEnd(std::ostream& out, MainQueue& mainQueue);

  void modelChanged(std::string_view member, const ModelValue& value) override;
  void stateEntered(std::string_view name) override;
  void menuChanged(const std::vector<MenuItem>& items) override;
  void statusIconChanged(std::string_view image) override;
  void statusItemPresenceChanged(bool present) override;

  void orderStatusWindowFront() override;
  void setStatusWindowLevel(int level) override;
  void setDockIconVisible(bool visible) override;
  bool isWindowVisible(AppWindow window) const override;
  std::optional<std::size_t> runAlert(const Alert& alert) override;
  void chooseFolder(const FolderPanel& panel,
                    std::function<void(std::optional<std::filesystem::path>)> done) override;
  bool isFolderPanelVisible() const override;

  void showAboutWindow(const std::string& applicationVersionNumber) override;
  void showDeviceInformationWindow(const DeviceInformationTexts& texts) override;
  void loadEulaWindow(const std::string& eulaText, EulaActions actions) override;
  void orderEulaWindowFront() override;
  void closeWindow(AppWindow window) override;
  void setBusy(bool busy) override;

  // The user's side, for the action input. Main thread.
  // Presses the licence window's Agree or Disagree; false when the window is not shown.
  bool pressEulaButton(bool agree);
  // One {"event":"error",...} line.
  void printError(const std::string& message, const std::string& input);

 private:
  void print(const JsonLineWriter::Event& event);
  void setShown(AppWindow window, bool shown);

  JsonLineWriter out_;
  HeadlessWindowLines window_;  // the status window and the status item
  MainQueue& mainQueue_;
  mutable std::mutex mutex_;  // what follows
  std::optional<bool> statusItemPresent_;
  std::size_t alertsShown_ = 0;
  bool folderPanelOpen_ = false;
  std::map<AppWindow, bool> shown_;  // the windows beside the status window
  std::string eulaText_;
  EulaActions eulaActions_;
  bool busy_ = false;
};

}  // namespace lv
