/*
 * Declares the Qt front end, which owns its window view, menu and tray icon through unique
 * pointers. QMenu and QSystemTrayIcon are only forward-declared, so their full types are needed
 * only where the constructor and destructor are defined.
 */
#pragma once
#include <memory>

#include "updater/FrontEnd.h"
#include "updater/qt/UpdaterWindowView.h"

class QMenu;
class QSystemTrayIcon;

namespace lv::updater {

// The Qt front end: the window and a tray icon with the status menu.
class QtUpdaterFrontEnd final : public FrontEnd {
 public:
  QtUpdaterFrontEnd();
  ~QtUpdaterFrontEnd() override;

  void attach(UserActions& actions);

  void modelChanged(std::string_view member, const ModelValue& value) override;
  // State names and Dock icon visibility have no Qt counterpart here and are ignored.
  void stateEntered(std::string_view) override {}
  void menuChanged(const std::vector<MenuItem>& items) override;
  void statusIconChanged(std::string_view image) override;
  void orderWindowFront() override;
  void setWindowLevel(int level) override;
  void setDockIconVisible(bool) override {}
  void setCloseControlEnabled(bool enabled) override;
  void setFonts(const std::filesystem::path& resources) override;

  UpdaterWindowView& window() { return *window_; }
  QMenu& menu() { return *menu_; }

 private:
  std::unique_ptr<UpdaterWindowView> window_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  UserActions* actions_ = nullptr;
};

}  // namespace lv::updater
