#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/frontend/FrontEnd.h"
#include "agent/status/StatusWindowController.h"
#include "platform/MainQueue.h"

namespace lv {

// The activity line: what the agent is busy with, shown as the menu's first item.
inline constexpr std::string_view kActivityRunning = "Lumivane is running";
inline constexpr std::string_view kActivityInitializing = "Lumivane is initializing";
inline constexpr std::string_view kActivityValidating = "Lumivane is validating";
inline constexpr std::string_view kActivityLaunchingApplication = "Lumivane is launching application";
inline constexpr std::string_view kActivityDeployingApplication = "Lumivane is deploying application";
inline constexpr std::string_view kActivityInstallingHorizon = "Lumivane is installing Horizon client";
inline constexpr std::string_view kActivityInstallingParallels = "Lumivane is installing Parallels client";
inline constexpr std::string_view kActivityInstallingRemoteDesktop =
    "Lumivane is installing Microsoft Remote Desktop client";

inline constexpr std::string_view kStatusIconIdle = "icon_small";
inline constexpr std::string_view kStatusIconBusy = "icon_busy";
// For the front ends that draw them: points.
inline constexpr int kStatusItemWidth = 20;
inline constexpr int kStatusMenuMinimumWidth = 140;

// What the menu's items do, built elsewhere and wired by the composition root.
// An empty handler does nothing.
struct StatusMenuHandlers {
  std::function<void()> about;
  std::function<void()> deviceInformation;
  std::function<void(const std::string& url)> openUrl;  // the default web browser
  std::function<void()> collectSupportData;
  std::function<void()> quit;  // stops the application's run loop
};

// The menu-bar status item: its icon and its menu. Main thread only, except the
// activity-line and icon operations, which any thread may call.
class StatusMenu {
 public:
  // Reads admin "environment"/"BaseUrl" afresh on every call; empty when not set.
  using BaseUrlReader = std::function<std::string()>;

  StatusMenu(MainQueue& mainQueue, FrontEnd& frontEnd, StatusWindowController& window, BaseUrlReader readBaseUrl);
  void setHandlers(StatusMenuHandlers handlers);
  // Observers are not owned and must be removed before they go away.
  void addObserver(StatusMenuObserver* observer);
  void removeObserver(StatusMenuObserver* observer);

  void createStatusItem();
  // While the updater runs the status item is out of the menu bar.
  void removeStatusItem();
  void menuWillOpen();
  void enablePortalOption();

  // Queued to the main thread.
  void addItemToMenuWithTitle(std::string title);
  void removeItemFromMenuWithTitle(std::string title);
  void makeStatusIconBusy();
  void makeStatusIconIdle();

  // The user picked the item at `index`; disabled items and separators do nothing.
  void itemSelected(std::size_t index);
  void showWindow();
  void aboutMenuClicked();
  void deviceInfoMenuClicked();
  void launchPortalMenuClicked();
  void copyLogFiles();
  void quitApp();

  const std::vector<MenuItem>& items() const { return items_; }
  const std::string& statusIcon() const { return icon_; }
  bool hasStatusItem() const { return present_; }

 private:
  void applyAdd(const std::string& title);
  void applyRemove(const std::string& title);
  bool showActivity(const std::string& title);  // without telling observers
  void setIcon(std::string_view image);
  void postToMain(std::function<void(StatusMenu&)> work);
  void notifyMenu();
  void tellObservers(const std::function<void(StatusMenuObserver&)>& tell);
  std::string baseUrl();

  MainQueue& mainQueue_;
  FrontEnd& frontEnd_;
  StatusWindowController& window_;
  BaseUrlReader readBaseUrl_;
  StatusMenuHandlers handlers_;
  std::vector<StatusMenuObserver*> observers_;
  std::vector<MenuItem> items_;
  std::string icon_;
  bool present_ = false;
  std::shared_ptr<StatusMenu*> self_ = std::make_shared<StatusMenu*>(this);
};

// True when the text parses as a URL with both a scheme and a host.
bool hasSchemeAndHost(std::string_view url);

}  // namespace lv
