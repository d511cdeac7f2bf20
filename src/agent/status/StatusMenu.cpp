/*
 * Keeps the menu-bar status item's list of items and its icon, and pushes every change to
 * registered observers, which draw them. The first item is the activity line: showActivity
 * rewrites it and drops the trailing "Quit" while the agent is busy, and applyRemove puts back the
 * idle line and "Quit". Calls from other threads go through postToMain, which queues the work on
 * the main queue and skips it once the menu is gone, because the task holds only a weak pointer to
 * self_. A picked item is mapped by its MenuAction to a handler, and each handler is passed to
 * runGuarded with a description of the work. The portal item is enabled while the base URL parses
 * with both a scheme and a host.
 */
#include "agent/status/StatusMenu.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/exec/Guarded.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

namespace {

// Items are found by these titles, not by position, in enablePortalOption, showActivity and
// applyRemove, so changing the text here changes which item those methods match.
constexpr std::string_view kLaunchPortalTitle = "Launch Portal";
constexpr std::string_view kQuitTitle = "Quit";

// A disabled item also gets MenuAction::None, so its action always agrees with its enabled flag;
// enablePortalOption compares both fields to decide whether anything changed.
MenuItem item(std::string_view title, MenuAction action, bool enabled = true) {
  return MenuItem{std::string(title), false, enabled, enabled ? action : MenuAction::None};
}

// Empty title, disabled and with no action, so itemSelected ignores a click on it.
MenuItem separator() { return MenuItem{{}, true, false, MenuAction::None}; }

// Used both when the menu is first built and when applyRemove restores "Quit" at the end of the
// list.
MenuItem quitItem() { return item(kQuitTitle, MenuAction::Quit); }

// The characters a URI scheme may hold after its first letter: letters, digits, '+', '-' and '.'.
bool isSchemeChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
}

// Characters a URL parser refuses outright.
bool isForbidden(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u <= 0x20 || u >= 0x7f || std::string_view("\"<>\\^`{|}").find(c) != std::string_view::npos;
}

}  // namespace

bool hasSchemeAndHost(std::string_view url) {
  if (url.empty() || std::any_of(url.begin(), url.end(), isForbidden)) return false;
  const auto colon = url.find(':');
  // A colon at index 0 would mean an empty scheme.
  if (colon == 0 || colon == std::string_view::npos) return false;
  if (std::isalpha(static_cast<unsigned char>(url[0])) == 0) return false;
  if (!std::all_of(url.begin(), url.begin() + static_cast<std::ptrdiff_t>(colon), isSchemeChar)) return false;
  auto rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' ends any user info, so even an '@' inside the user info is cut away with it.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  std::string_view port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // A bracketed host is taken as it stands; its contents are not checked further, only that it
    // is not empty.
    host = authority.substr(1, close - 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
  } else {
    // Without brackets the first colon splits host and port, so "a:1:2" gives the port "1:2",
    // which fails the digit check below.
    const auto portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (portColon != std::string_view::npos) port = authority.substr(portColon + 1);
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
    return false;
  }
  return !host.empty();
}

StatusMenu::StatusMenu(MainQueue& mainQueue, FrontEnd& frontEnd, StatusWindowController& window,
                       BaseUrlReader readBaseUrl)
    : mainQueue_(mainQueue), frontEnd_(frontEnd), window_(window), readBaseUrl_(std::move(readBaseUrl)) {}

void StatusMenu::setHandlers(StatusMenuHandlers handlers) { handlers_ = std::move(handlers); }

// Null pointers and duplicates are ignored, so each observer hears each change once.
void StatusMenu::addObserver(StatusMenuObserver* observer) {
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

// Removing an observer that was never added changes nothing.
void StatusMenu::removeObserver(StatusMenuObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void StatusMenu::createStatusItem() {
  // Built in a fixed order: the activity line must be first and "Quit" last, since showActivity
  // and applyRemove work on front() and back(). Here the portal item only needs a non-empty URL;
  // menuWillOpen applies the stricter scheme-and-host check.
  items_ = {
      item(kActivityRunning, MenuAction::None, false),
      separator(),
      item("About", MenuAction::About),
      item("Device Information", MenuAction::DeviceInformation),
      item(kLaunchPortalTitle, MenuAction::LaunchPortal, !baseUrl().empty()),
      item("Collect Support Data", MenuAction::CollectSupportData),
      quitItem(),
  };
  present_ = true;
  tellObservers([](StatusMenuObserver& o) { o.statusItemPresenceChanged(true); });
  setIcon(kStatusIconIdle);
  notifyMenu();
}

void StatusMenu::removeStatusItem() {
  // The items and the icon are kept; a later createStatusItem rebuilds the list from scratch.
  present_ = false;
  tellObservers([](StatusMenuObserver& o) { o.statusItemPresenceChanged(false); });
}

// The base URL is read again each time the menu opens, so a changed setting takes effect without a
// restart.
void StatusMenu::menuWillOpen() { enablePortalOption(); }

// Only the first item titled "Launch Portal" is updated, and observers are told only when its
// state actually changes; without that item, as before createStatusItem, nothing happens.
void StatusMenu::enablePortalOption() {
  const bool enabled = hasSchemeAndHost(baseUrl());
  for (auto& entry : items_) {
    if (entry.title != kLaunchPortalTitle) continue;
    const auto action = enabled ? MenuAction::LaunchPortal : MenuAction::None;
    if (entry.enabled == enabled && entry.action == action) return;
    entry.enabled = enabled;
    entry.action = action;
    notifyMenu();
    return;
  }
}

void StatusMenu::addItemToMenuWithTitle(std::string title) {
  // The title is moved into the queued task; it takes effect later on the main thread, or never if
  // the menu has been destroyed by then.
  postToMain([title = std::move(title)](StatusMenu& menu) { menu.applyAdd(title); });
}

void StatusMenu::removeItemFromMenuWithTitle(std::string title) {
  postToMain([title = std::move(title)](StatusMenu& menu) { menu.applyRemove(title); });
}

void StatusMenu::makeStatusIconBusy() {
  postToMain([](StatusMenu& menu) { menu.setIcon(kStatusIconBusy); });
}

void StatusMenu::makeStatusIconIdle() {
  postToMain([](StatusMenu& menu) { menu.setIcon(kStatusIconIdle); });
}

void StatusMenu::applyAdd(const std::string& title) {
  // Observers hear of the menu only when the activity line actually changed.
  if (showActivity(title)) notifyMenu();
}

// Nothing happens before the menu exists or when the title is already shown. Example: "Lumivane is
// validating" on a fresh menu becomes an enabled line that opens the window, "Quit" is popped,
// leaving six items, and the icon turns busy. The idle title instead makes the line disabled with
// no action and adds no "Quit"; applyRemove does that.
bool StatusMenu::showActivity(const std::string& title) {
  if (items_.empty() || items_.front().title == title) return false;
  const bool idle = title == kActivityRunning;
  if (!idle) {
    // The agent cannot be quit from the menu while it is busy.
    if (items_.back().title == kQuitTitle) items_.pop_back();
    setIcon(kStatusIconBusy);
  }
  auto& line = items_.front();
  line.title = title;
  line.enabled = !idle;
  line.action = idle ? MenuAction::None : MenuAction::ShowWindow;
  return true;
}

void StatusMenu::applyRemove(const std::string& title) {
  // The icon goes idle before the title is checked, so it does so even when the title is not the
  // one shown; the line and "Quit" change only when the title matches the front item.
  setIcon(kStatusIconIdle);
  if (items_.empty() || items_.front().title != title) return;
  // Removing the idle title itself skips showActivity and only makes sure "Quit" is present.
  bool changed = title != kActivityRunning && showActivity(std::string(kActivityRunning));
  // Clearing the idle line itself must not grow a second "Quit".
  if (items_.back().title != kQuitTitle) {
    items_.push_back(quitItem());
    changed = true;
  }
  // One change for the observers, not a menu without "Quit" in between.
  if (changed) notifyMenu();
}

// Observers are told on every call, even when the icon is unchanged.
void StatusMenu::setIcon(std::string_view image) {
  icon_ = image;
  tellObservers([this](StatusMenuObserver& o) { o.statusIconChanged(icon_); });
}

void StatusMenu::postToMain(std::function<void(StatusMenu&)> work) {
  // The weak pointer expires when self_ is destroyed with the menu, so tasks still queued then run
  // nothing.
  mainQueue_.post([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void StatusMenu::notifyMenu() {
  tellObservers([this](StatusMenuObserver& o) { o.menuChanged(items_); });
}

void StatusMenu::tellObservers(const std::function<void(StatusMenuObserver&)>& tell) {
  // A copy, so an observer may remove itself while being told.
  for (auto* observer : std::vector(observers_)) {
    // An observer that throws is logged, and the remaining observers are still told.
    try {
      tell(*observer);
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught while updating the status menu. Reason: {} Trace: {}", e.what(), stackTrace());
    }
  }
}

// With no reader, or with a reader that throws, the URL is empty, which leaves the portal item
// disabled.
std::string StatusMenu::baseUrl() {
  if (!readBaseUrl_) return {};
  try {
    return readBaseUrl_();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while reading the portal URL. Reason: {} Trace: {}", e.what(), stackTrace());
    return {};
  }
}

void StatusMenu::itemSelected(std::size_t index) {
  // An out-of-range index or a disabled item, which includes separators, is ignored.
  if (index >= items_.size() || !items_[index].enabled) return;
  switch (items_[index].action) {
    case MenuAction::None: return;
    case MenuAction::ShowWindow: return showWindow();
    case MenuAction::About: return aboutMenuClicked();
    case MenuAction::DeviceInformation: return deviceInfoMenuClicked();
    case MenuAction::LaunchPortal: return launchPortalMenuClicked();
    case MenuAction::CollectSupportData: return copyLogFiles();
    case MenuAction::Quit: return quitApp();
  }
}

void StatusMenu::showWindow() {
  // While the EULA window is visible the status window is not brought forward.
  if (frontEnd_.isWindowVisible(AppWindow::Eula)) return;
  window_.bringWindowToFront();
}

void StatusMenu::aboutMenuClicked() { runGuarded(handlers_.about, "opening the About window"); }

void StatusMenu::deviceInfoMenuClicked() {
  runGuarded(handlers_.deviceInformation, "opening the Device Information window");
}

void StatusMenu::launchPortalMenuClicked() {
  // The URL is read again at click time and handed on without another hasSchemeAndHost check; the
  // item was enabled by that check when the menu opened.
  if (!handlers_.openUrl) return;
  const auto url = baseUrl();
  runGuarded([&] { handlers_.openUrl(url); }, "opening the portal");
}

void StatusMenu::copyLogFiles() { runGuarded(handlers_.collectSupportData, "collecting support data"); }

void StatusMenu::quitApp() { runGuarded(handlers_.quit, "quitting"); }


}  // namespace lv
