/*
 * Turns each line of action input into something a user would do with the headless agent. perform
 * parses the line and dispatches on "action" to one of three handlers. Each handler returns an
 * empty string on success, or a message that is printed as one error line together with the input
 * line. Menu items are looked up by title in StatusMenu. Status window buttons come from a fixed
 * table checked against the model, and the licence buttons and window closing go through
 * HeadlessFrontEnd.
 */
#include "ui/headless/HeadlessActions.h"

#include "jsonlines/ActionLine.h"

namespace lv {

HeadlessActions::HeadlessActions(HeadlessFrontEnd& frontEnd, StatusMenu& menu, StatusWindowController& window,
                                 const StatusWindowModel& model)
    : frontEnd_(frontEnd), menu_(menu), window_(window), model_(model) {}

void HeadlessActions::perform(const std::string& line) {
  const auto action = ActionLine::read(line);
  // When ActionLine::read yields nothing, the line is dropped here without an error line.
  if (!action) return;
  if (!action->isObject()) return frontEnd_.printError("not a JSON object", line);
  const std::string kind = action->text("action");
  std::string failure;
  if (kind == "menu") {
    failure = selectMenuItem(action->text("item"));
  } else if (kind == "button") {
    failure = pressButton(action->text("name"));
  } else if (kind == "close") {
    failure = closeWindow(action->text("window"));
  } else {
    failure = "unknown action";
  }
  if (!failure.empty()) frontEnd_.printError(failure, line);
}

std::string HeadlessActions::selectMenuItem(const std::string& title) {
  if (!menu_.hasStatusItem()) return "the status item is not in the menu bar";
  const auto& items = menu_.items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Only the first non-separator item with this title counts: if it is disabled, the error is
    // returned even when a later item has the same title and is enabled.
    if (items[i].separator || items[i].title != title) continue;
    if (!items[i].enabled) return "the menu item is disabled";
    // The index counts separators, since it is a position in items() itself.
    menu_.itemSelected(i);
    return {};
  }
  return "no such menu item";
}

std::string HeadlessActions::pressButton(const std::string& name) {
  // The licence buttons are matched before the table and need no visible status window; the front
  // end decides whether the licence window is up.
  if (name == "agree" || name == "disagree") {
    return frontEnd_.pressEulaButton(name == "agree") ? std::string() : "the licence agreement is not shown";
  }
  struct Button {
    const char* name;
    bool (*hidden)(const StatusWindowModel&);
    void (StatusWindowController::*press)();
  };
  // Each entry pairs a name with a hidden-check read from the model and the controller method to
  // call. supportData is never hidden.
  static const Button buttons[] = {
      {"close", [](const StatusWindowModel& m) { return m.closeButtonHiddenValue(); },
       &StatusWindowController::onCloseButtonPressed},
      {"supportData", [](const StatusWindowModel&) { return false; },
       &StatusWindowController::onGetSupportDataButtonPressed},
      {"updateNow", [](const StatusWindowModel& m) { return m.updateNowButtonHiddenValue(); },
       &StatusWindowController::onUpdateNowButtonPressed},
      {"updateLater", [](const StatusWindowModel& m) { return m.updateLaterButtonHiddenValue(); },
       &StatusWindowController::onUpdateLaterButtonPressed},
  };
  for (const auto& button : buttons) {
    if (name != button.name) continue;
    // Visibility is checked only after a name has matched, so an unknown name reports "no such
    // button" even while the window is closed.
    if (!frontEnd_.isWindowVisible(AppWindow::Status)) return "the status window is not shown";
    if (button.hidden(model_)) return "the button is hidden";
    (window_.*button.press)();
    return {};
  }
  return "no such button";
}

std::string HeadlessActions::closeWindow(const std::string& name) {
  // These names match windowName in HeadlessFrontEnd, so an action can use the same name that a
  // window event line prints.
  static const std::pair<const char*, AppWindow> windows[] = {{"status", AppWindow::Status},
                                                              {"about", AppWindow::About},
                                                              {"deviceInformation", AppWindow::DeviceInformation},
                                                              {"eula", AppWindow::Eula}};
  for (const auto& [windowName, window] : windows) {
    if (name != windowName) continue;
    if (!frontEnd_.isWindowVisible(window)) return "the window is not shown";
    // As with a window's close button: the window goes, then its delegate hears of it.
    frontEnd_.closeWindow(window);
    // The delegate is told even for the status window, whose closing goes through the window lines
    // rather than shown_.
    window_.windowWillClose(window);
    return {};
  }
  return "no such window";
}

}  // namespace lv
