/*
 * Turns each front-end call into JSON lines on the output stream, mostly through the window line
 * writer, and turns JSON action lines from input into calls on the user actions. The latest menu
 * and the close-control state are kept under a mutex, because the actions side reads them to
 * decide what an input line may do.
 */
#include "updater/headless/HeadlessFrontEnd.h"

#include "jsonlines/ActionLine.h"

namespace lv::updater {

using Json = JsonLineWriter::Event;

void HeadlessFrontEnd::modelChanged(std::string_view member, const ModelValue& value) {
  window_.modelChanged(member, value);
}

void HeadlessFrontEnd::stateEntered(std::string_view name) { window_.stateEntered(name); }

// The menu is copied under the lock first, so that later menu actions are matched against the
// newest titles. The printed line then lists all titles and, separately, the disabled ones.
void HeadlessFrontEnd::menuChanged(const std::vector<MenuItem>& items) {
  {
    std::lock_guard lock(mutex_);
    menu_ = items;
  }
  std::vector<std::string> titles, disabled;
  for (const auto& item : items) {
    titles.push_back(item.title);
    if (!item.enabled) disabled.push_back(item.title);
  }
  window_.menuChanged(titles, disabled);
}

void HeadlessFrontEnd::statusIconChanged(std::string_view image) { window_.statusIconChanged(image); }

void HeadlessFrontEnd::orderWindowFront() { window_.orderWindowFront(); }

void HeadlessFrontEnd::setWindowLevel(int level) { window_.setWindowLevel(level); }

void HeadlessFrontEnd::setDockIconVisible(bool visible) { window_.setDockIconVisible(visible); }

void HeadlessFrontEnd::setCloseControlEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  // Only a change prints a line, so setting the same value twice prints it once.
  if (closeControlEnabled_ == enabled) return;
  closeControlEnabled_ = enabled;
  out_.write(Json{{"event", "window"}, {"closeControl", enabled}});
}

bool HeadlessFrontEnd::closeControlEnabled() const {
  std::lock_guard lock(mutex_);
  return closeControlEnabled_;
}

std::vector<MenuItem> HeadlessFrontEnd::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

void HeadlessFrontEnd::terminated() { out_.write(Json{{"event", "terminate"}}); }

HeadlessActions::HeadlessActions(HeadlessFrontEnd& frontEnd, UserActions& actions, std::ostream& out)
    : frontEnd_(frontEnd), actions_(actions), out_(out) {}

void HeadlessActions::reject(const std::string& why) { out_.write(Json{{"event", "error"}, {"message", why}}); }

void HeadlessActions::handle(const std::string& text) {
  const auto line = ActionLine::read(text);
  // A line that ActionLine cannot read is dropped with no error reply, unlike a readable line that
  // has no "action".
  if (!line) return;
  if (!line->member("action")) return reject("not an action: " + text);
  const std::string action = line->text("action");
  const std::string name = line->text("name");
  if (action == "button" && name == "close") return actions_.onCloseButtonPressed();
  if (action == "window" && name == "close") {
    // This matches the Qt window, which ignores its title-bar close while the control is disabled.
    if (!frontEnd_.closeControlEnabled()) return reject("the window's close control is disabled");
    return actions_.windowWillClose();
  }
  if (action == "statusItem") return actions_.showWindow();
  if (action == "menu") {
    const std::string item = line->text("item");
    // The first item with exactly this title decides the outcome: if it is disabled or does not
    // show the window, the action is rejected, and later items with the same title are not tried.
    for (const auto& m : frontEnd_.menu()) {
      if (m.title != item) continue;
      if (m.enabled && m.showsWindow) return actions_.showWindow();
      return reject("the menu item has no action: " + item);
    }
    return reject("no such menu item: " + item);
  }
  reject("unknown action: " + text);
}

}  // namespace lv::updater
