#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <QPointer>

#include "agent/frontend/FrontEnd.h"
#include "ui/qt/Style.h"

class QFileDialog;
class QWidget;

namespace lv {

class AboutView;
class BackgroundView;
class DeviceInformationView;
class EulaView;
class StatusItem;
class StatusMenu;
class StatusWindow;
class StatusWindowController;
class StatusWindowModel;

struct QtFrontEndOptions {
  // The bundle's Contents/Resources; its fonts are used when present.
  std::filesystem::path resourcesDir;
};

// The desktop front end: tray icon and status menu, the status window, alerts and the
// folder panel, all on the Qt GUI thread. It shows the agent's models and hands the
// user's clicks to them; it decides nothing itself.
class QtFrontEnd final : public FrontEnd {
 public:
  explicit QtFrontEnd(QtFrontEndOptions options);
  ~QtFrontEnd() override;
  QtFrontEnd(const QtFrontEnd&) = delete;
  QtFrontEnd& operator=(const QtFrontEnd&) = delete;

  // Observes the model and the menu, shows their current values and routes the user's
  // clicks to the controller and the menu. All three must outlive the front end or be
  // detached first.
  void attach(StatusWindowModel& model, StatusWindowController& controller, StatusMenu& menu);
  void detach();

  // Windows built later (About, Device Information, licence) report here whether they are
  // on screen. The front end does not own them.
  void registerWindow(AppWindow which, QWidget* window);

  StatusWindow& statusWindow() { return *statusWindow_; }
  AboutView& aboutView() { return *aboutView_; }
  DeviceInformationView& deviceInformationView() { return *deviceInformationView_; }
  EulaView& eulaView() { return *eulaView_; }
  StatusItem& statusItem() { return *statusItem_; }
  const Fonts& fonts() const { return fonts_; }
  // The open folder panel, if any.
  QFileDialog* folderPanel() const;

  void modelChanged(std::string_view member, const ModelValue& value) override;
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

 private:
  QWidget* window(AppWindow which) const;
  // The windows beside the status window.
  std::vector<BackgroundView*> views() const;

  Fonts fonts_;
  std::unique_ptr<StatusWindow> statusWindow_;
  std::unique_ptr<AboutView> aboutView_;
  std::unique_ptr<DeviceInformationView> deviceInformationView_;
  std::unique_ptr<EulaView> eulaView_;
  std::unique_ptr<StatusItem> statusItem_;
  std::map<AppWindow, QPointer<QWidget>> windows_;
  QPointer<QFileDialog> folderPanel_;
  StatusWindowModel* model_ = nullptr;
  StatusMenu* menu_ = nullptr;
  bool busy_ = false;
};

// Needs a QApplication. Closing the last window must not end a menu-bar agent, so this
// also turns off quitting on the last window closed.
std::unique_ptr<QtFrontEnd> makeQtFrontEnd(QtFrontEndOptions options = {});

}  // namespace lv
