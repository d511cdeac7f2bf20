#pragma once
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/ObservedModel.h"

namespace lv {

// Hears every set of a status-window model member.
using StatusWindowObserver = ModelObserver;

enum class MenuAction {
  None,
  ShowWindow,
  About,
  DeviceInformation,
  LaunchPortal,
  CollectSupportData,
  Quit,
};

struct MenuItem {
  std::string title;  // empty for a separator
  bool separator = false;
  bool enabled = false;
  MenuAction action = MenuAction::None;
  bool operator==(const MenuItem&) const = default;
};

class StatusMenuObserver {
 public:
  virtual ~StatusMenuObserver() = default;
  virtual void menuChanged(const std::vector<MenuItem>& /*items*/) {}
  // "icon_small" (idle) or "icon_busy".
  virtual void statusIconChanged(std::string_view /*image*/) {}
  // The status item leaves the menu bar while the updater runs.
  virtual void statusItemPresenceChanged(bool /*present*/) {}
};

enum class AlertStyle { Informational, Warning, Critical };

struct Alert {
  AlertStyle style = AlertStyle::Warning;
  std::string messageText;
  std::string informativeText;
  std::vector<std::string> buttons;  // first is the default button
};

struct FolderPanel {
  std::string prompt;
  bool canCreateDirectories = true;
};

enum class AppWindow { Status, About, DeviceInformation, Eula };

// The six lines of the Device Information window.
struct DeviceInformationTexts {
  std::string title, ram, gpu, owner, os, domain;
  bool operator==(const DeviceInformationTexts&) const = default;
};

// What the licence window's two buttons do.
struct EulaActions {
  std::function<void()> agree;
  std::function<void()> disagree;
};

// The one seam between the agent and what the user sees: the Qt front end and the
// headless one implement it. Every call comes on the main thread.
class FrontEnd : public StatusWindowObserver, public StatusMenuObserver {
 public:
  // Activates the application ignoring other applications and orders the status
  // window to the front, which puts it on screen.
  virtual void orderStatusWindowFront() = 0;
  // 3 is the floating level, 0 the normal one.
  virtual void setStatusWindowLevel(int level) = 0;
  // The Dock icon: visible in the task switcher as a regular application, or not.
  virtual void setDockIconVisible(bool visible) = 0;
  virtual bool isWindowVisible(AppWindow window) const = 0;

  // Modal; returns the index of the chosen button, or nothing when the alert had none.
  virtual std::optional<std::size_t> runAlert(const Alert& alert) = 0;

  // Not modal: `done` runs on the main thread with the chosen folder, or nothing when
  // the user cancelled.
  virtual void chooseFolder(const FolderPanel& panel,
                            std::function<void(std::optional<std::filesystem::path>)> done) = 0;
  virtual bool isFolderPanelVisible() const = 0;

  // ---- the windows beside the status window; closing one by hand reaches the window
  // controller's windowWillClose, closing it through closeWindow() does not.
  virtual void showAboutWindow(const std::string& /*applicationVersionNumber*/) {}
  virtual void showDeviceInformationWindow(const DeviceInformationTexts& /*texts*/) {}
  // The agreement as plain text, scrolled to its beginning; not yet on screen.
  virtual void loadEulaWindow(const std::string& /*eulaText*/, EulaActions /*actions*/) {}
  // Brings the licence window to the front and asks for the user's attention.
  virtual void orderEulaWindowFront() {}
  virtual void closeWindow(AppWindow /*window*/) {}
  // The application shows it is busy (the support archive being written).
  virtual void setBusy(bool /*busy*/) {}
};

}  // namespace lv
