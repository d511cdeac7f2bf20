#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/frontend/FrontEnd.h"

class QMenu;
class QSystemTrayIcon;

namespace lv {

// The status item: a tray icon with the status menu. Where the desktop has no tray the
// menu still follows the model, and the agent runs on without a status icon.
class StatusItem {
 public:
  StatusItem();
  ~StatusItem();

  void setItemSelected(std::function<void(std::size_t index)> handler) { itemSelected_ = std::move(handler); }
  void setMenuWillOpen(std::function<void()> handler) { menuWillOpen_ = std::move(handler); }

  void showItems(const std::vector<MenuItem>& items);
  void showIcon(std::string_view image);
  void setPresent(bool present);

  QMenu& menu() { return *menu_; }
  QSystemTrayIcon& tray() { return *tray_; }

 private:
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::function<void(std::size_t)> itemSelected_;
  std::function<void()> menuWillOpen_;
};

}  // namespace lv
