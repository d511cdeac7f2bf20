/*
 * Implements each FrontEnd callback by appending to or overwriting a public field, with no user
 * interface behind it. Tests read these fields afterwards and preset alertAnswer, folderAnswer and
 * folderPanelVisible to decide what alerts and folder panels answer. Window visibility lives in
 * one map that the show and front calls set and closeWindow clears.
 */
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/frontend/FrontEnd.h"

namespace lv::test {

// A front end that only remembers what the agent asked of it.
class RecordingFrontEnd : public FrontEnd {
 public:
  // Every change is kept in order, repeats included; lastModelValue reads the newest one.
  void modelChanged(std::string_view member, const ModelValue& value) override {
    sets.emplace_back(std::string(member), value);
  }
  void stateEntered(std::string_view name) override { states.emplace_back(name); }
  // The whole menu is replaced each time; menuChanges counts the calls.
  void menuChanged(const std::vector<MenuItem>& items) override {
    menu = items;
    ++menuChanges;
  }
  void statusIconChanged(std::string_view image) override { icon = image; }
  void statusItemPresenceChanged(bool present) override { statusItemPresent = present; }

  void orderStatusWindowFront() override {
    ++frontCount;
    visible[AppWindow::Status] = true;
  }
  void setStatusWindowLevel(int level) override { windowLevel = level; }
  void setDockIconVisible(bool visible) override { dockVisible = visible; }
  // A window never shown or never recorded counts as not visible.
  bool isWindowVisible(AppWindow window) const override {
    auto it = visible.find(window);
    return it != visible.end() && it->second;
  }
  // Answers with the preset alertAnswer, nullopt unless the test sets one.
  std::optional<std::size_t> runAlert(const Alert& alert) override {
    alerts.push_back(alert);
    return alertAnswer;
  }
  void chooseFolder(const FolderPanel& panel,
                    std::function<void(std::optional<std::filesystem::path>)> done) override {
    panels.push_back(panel);
    // done runs at once, before this returns; folderPanelVisible is not changed here.
    if (done) done(folderAnswer);
  }
  bool isFolderPanelVisible() const override { return folderPanelVisible; }

  void showAboutWindow(const std::string& versionLine) override {
    aboutShown.push_back(versionLine);
    visible[AppWindow::About] = true;
  }
  void showDeviceInformationWindow(const DeviceInformationTexts& texts) override {
    deviceInformationShown.push_back(texts);
    visible[AppWindow::DeviceInformation] = true;
  }
  void loadEulaWindow(const std::string& text, EulaActions actions) override {
    eulaText = text;
    // Nothing is marked visible here; the actions are kept so a test can invoke them later.
    eulaActions = std::move(actions);
  }
  void orderEulaWindowFront() override {
    visible[AppWindow::Eula] = true;
    ++attentionRequests;
  }
  void closeWindow(AppWindow window) override {
    // The window is set to false rather than erased, and `closed` keeps the order of closings.
    visible[window] = false;
    closed.push_back(window);
  }
  void setBusy(bool value) override { busy.push_back(value); }

  std::vector<std::pair<std::string, ModelValue>> sets;
  std::vector<std::string> states;
  std::vector<MenuItem> menu;
  int menuChanges = 0;
  std::string icon;
  // The optional fields stay empty until their callback first runs, which tells "never called"
  // apart from false or zero.
  std::optional<bool> statusItemPresent;
  int frontCount = 0;
  std::optional<int> windowLevel;
  std::optional<bool> dockVisible;
  std::map<AppWindow, bool> visible;
  std::vector<Alert> alerts;
  std::optional<std::size_t> alertAnswer;
  std::optional<std::filesystem::path> folderAnswer;
  bool folderPanelVisible = false;
  std::vector<FolderPanel> panels;
  std::vector<std::string> aboutShown;
  std::vector<DeviceInformationTexts> deviceInformationShown;
  std::string eulaText;
  EulaActions eulaActions;
  int attentionRequests = 0;
  std::vector<AppWindow> closed;
  std::vector<bool> busy;
};

}  // namespace lv::test
