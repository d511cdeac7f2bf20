#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/ObservedModel.h"

namespace lv::updater {

using lv::ModelValue;

struct MenuItem {
  std::string title;
  bool enabled = false;
  bool showsWindow = false;  // its action is showWindow
  bool operator==(const MenuItem&) const = default;
};

// The one seam between the updater and what the user sees: the Qt front end and the
// headless one implement it. Every call comes on the main thread.
class FrontEnd : public ModelObserver {
 public:
  // Every set of a window-model member, as a binding hears it.
  void modelChanged(std::string_view member, const ModelValue& value) override = 0;
  // A named window state is about to set the model.
  void stateEntered(std::string_view name) override = 0;
  virtual void menuChanged(const std::vector<MenuItem>& items) = 0;
  // "icon_busy" or "icon_small".
  virtual void statusIconChanged(std::string_view image) = 0;
  // Orders the window to the front without activating the application.
  virtual void orderWindowFront() = 0;
  // 3 is the floating level, 0 the normal one.
  virtual void setWindowLevel(int level) = 0;
  virtual void setDockIconVisible(bool visible) = 0;
  // The window's own (title-bar) close control.
  virtual void setCloseControlEnabled(bool enabled) = 0;
  // The bundle's fonts for the labels and the close button; a front end without fonts
  // ignores it.
  virtual void setFonts(const std::filesystem::path& /*resources*/) {}
};

// What the user can do in the updater; the front ends call these on the main thread.
class UserActions {
 public:
  virtual ~UserActions() = default;
  // The status item's button or the menu's activity item.
  virtual void showWindow() = 0;
  // The window's own close control.
  virtual void windowWillClose() = 0;
  // The in-window close button.
  virtual void onCloseButtonPressed() = 0;
};

}  // namespace lv::updater
