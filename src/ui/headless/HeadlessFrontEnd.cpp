/*
 * Implements the headless front end. Each UI change is written as one JSON line through out_; the
 * status window and status item go through window_, and the other windows are tracked in shown_.
 * Alerts, folder panels and the licence are answered from settings. mutex_ guards the state and
 * keeps the printed lines from interleaving. The folder callback and the licence actions run
 * outside the lock, and scripted folder and licence answers are posted to mainQueue_ so they
 * arrive later, from the main loop, as a user's would.
 */
#include "ui/headless/HeadlessFrontEnd.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/config/Settings.h"

namespace lv {

namespace {

using Json = JsonLineWriter::Event;

const char* windowName(AppWindow window) {
  switch (window) {
    case AppWindow::Status: return "status";
    case AppWindow::About: return "about";
    case AppWindow::DeviceInformation: return "deviceInformation";
    case AppWindow::Eula: return "eula";
  }
  // Reached only for a value outside the enumerators.
  return "status";
}

// ASCII case-insensitive equality, with each char cast to unsigned char before tolower. "Agree"
// matches "agree"; "agreed" fails on length.
bool sameWord(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

const char* styleName(AlertStyle style) {
  switch (style) {
    case AlertStyle::Informational: return "informational";
    case AlertStyle::Warning: return "warning";
    case AlertStyle::Critical: return "critical";
  }
  return "warning";
}

// Always yields at least one answer: "" gives {""}, and "Yes|2|" gives {"Yes","2",""}. When no bar
// is left, substr with npos takes the rest of the text.
std::vector<std::string> splitAnswers(const std::string& text) {
  std::vector<std::string> answers;
  std::size_t start = 0;
  while (true) {
    const auto bar = text.find('|', start);
    answers.push_back(text.substr(start, bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return answers;
}

// An exact title wins first, then a 1-based position, else 0. With buttons {"OK","Cancel"}:
// "Cancel" gives 1, "2" gives 1, "3" gives 0, "2x" gives 0 (ptr stops short of end), and "" gives
// 0.
std::size_t chooseButton(const std::string& answer, const std::vector<std::string>& buttons) {
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i] == answer) return i;
  }
  std::size_t position = 0;
  const auto* end = answer.data() + answer.size();
  const auto [ptr, ec] = std::from_chars(answer.data(), end, position);
  if (ec == std::errc() && ptr == end && position >= 1 && position <= buttons.size()) return position - 1;
  return 0;
}

}  // namespace

// out_ is declared before window_, so it exists when window_ is built on it.
HeadlessFrontEnd::HeadlessFrontEnd(std::ostream& out, MainQueue& mainQueue)
    : out_(out), window_(out_), mainQueue_(mainQueue) {}

void HeadlessFrontEnd::print(const Json& event) { out_.write(event); }

void HeadlessFrontEnd::modelChanged(std::string_view member, const ModelValue& value) {
  window_.modelChanged(member, value);
}

void HeadlessFrontEnd::stateEntered(std::string_view name) { window_.stateEntered(name); }

void HeadlessFrontEnd::menuChanged(const std::vector<MenuItem>& items) {
  std::vector<std::string> titles, disabled;
  for (const auto& item : items) {
    titles.push_back(item.separator ? std::string("-") : item.title);
    if (!item.separator && !item.enabled) disabled.push_back(item.title);
  }
  window_.menuChanged(titles, disabled);
}

void HeadlessFrontEnd::statusIconChanged(std::string_view image) { window_.statusIconChanged(image); }

void HeadlessFrontEnd::statusItemPresenceChanged(bool present) {
  std::lock_guard lock(mutex_);
  // statusItemPresent_ starts empty, so the first call always prints.
  if (statusItemPresent_ == present) return;
  statusItemPresent_ = present;
  print(Json{{"event", "statusItem"}, {"present", present}});
}

void HeadlessFrontEnd::orderStatusWindowFront() { window_.orderWindowFront(); }

void HeadlessFrontEnd::setStatusWindowLevel(int level) { window_.setWindowLevel(level); }

void HeadlessFrontEnd::setDockIconVisible(bool visible) { window_.setDockIconVisible(visible); }

// The status window is read from window_ without mutex_. Any other window with no entry in shown_
// counts as not shown.
bool HeadlessFrontEnd::isWindowVisible(AppWindow window) const {
  if (window == AppWindow::Status) return window_.onScreen();
  std::lock_guard lock(mutex_);
  const auto it = shown_.find(window);
  return it != shown_.end() && it->second;
}

std::optional<std::size_t> HeadlessFrontEnd::runAlert(const Alert& alert) {
  std::lock_guard lock(mutex_);
  std::optional<std::size_t> choice;
  Json answer = nullptr;
  // An alert without buttons gets no choice and a null answer, but it still advances alertsShown_.
  if (!alert.buttons.empty()) {
    const auto answers = splitAnswers(setting("LUMIVANE_ALERT_ANSWER", ""));
    // answers is never empty, so size() - 1 is safe. With "A|B", alert 0 takes A and alert 1
    // onwards takes B.
    const auto& scripted = answers[std::min(alertsShown_, answers.size() - 1)];
    choice = chooseButton(scripted, alert.buttons);
    answer = alert.buttons[*choice];
  }
  ++alertsShown_;
  print(Json{{"event", "alert"},
             {"style", styleName(alert.style)},
             {"message", alert.messageText},
             {"informative", alert.informativeText},
             {"buttons", alert.buttons},
             {"answer", answer}});
  return choice;
}

void HeadlessFrontEnd::chooseFolder(const FolderPanel& panel,
                                    std::function<void(std::optional<std::filesystem::path>)> done) {
  std::optional<std::filesystem::path> chosen;
  {
    std::lock_guard lock(mutex_);
    // An empty setting leaves chosen empty, which done receives as a cancelled panel.
    if (auto folder = setting("LUMIVANE_FOLDER_ANSWER", ""); !folder.empty()) chosen = folder;
    // The panel counts as open from this call until the posted task runs.
    folderPanelOpen_ = true;
    print(Json{{"event", "folderPanel"},
               {"prompt", panel.prompt},
               {"answer", chosen ? Json(chosen->string()) : Json(nullptr)}});
  }
  // Like a real panel, the answer comes later, from the main loop.
  mainQueue_.post([this, chosen, done = std::move(done)] {
    {
      std::lock_guard lock(mutex_);
      folderPanelOpen_ = false;
    }
    // done runs outside mutex_ so that it can call back in, for example to isFolderPanelVisible,
    // without relocking a std::mutex.
    if (done) done(chosen);
  });
}

bool HeadlessFrontEnd::isFolderPanelVisible() const {
  std::lock_guard lock(mutex_);
  return folderPanelOpen_;
}

// The caller must hold mutex_. operator[] creates a missing entry as false, so a first
// setShown(window, false) prints nothing.
void HeadlessFrontEnd::setShown(AppWindow window, bool shown) {
  auto& current = shown_[window];
  if (current == shown) return;
  current = shown;
  print(Json{{"event", "window"}, {"name", windowName(window)}, {"visible", shown}});
}

void HeadlessFrontEnd::showAboutWindow(const std::string& applicationVersionNumber) {
  std::lock_guard lock(mutex_);
  print(Json{{"event", "window"},
             {"name", windowName(AppWindow::About)},
             {"action", "front"},
             {"texts", {{"applicationVersionNumber", applicationVersionNumber}}}});
  // The front line is printed on every call; the visible line only when the window was not already
  // shown.
  setShown(AppWindow::About, true);
}

void HeadlessFrontEnd::showDeviceInformationWindow(const DeviceInformationTexts& texts) {
  std::lock_guard lock(mutex_);
  print(Json{{"event", "window"},
             {"name", windowName(AppWindow::DeviceInformation)},
             {"action", "front"},
             {"texts",
              {{"title", texts.title},
               {"ram", texts.ram},
               {"gpu", texts.gpu},
               {"owner", texts.owner},
               {"os", texts.os},
               {"domain", texts.domain}}}});
  setShown(AppWindow::DeviceInformation, true);
}

void HeadlessFrontEnd::loadEulaWindow(const std::string& eulaText, EulaActions actions) {
  std::lock_guard lock(mutex_);
  // Kept for orderEulaWindowFront to print and for pressEulaButton to run.
  eulaText_ = eulaText;
  eulaActions_ = std::move(actions);
}

void HeadlessFrontEnd::orderEulaWindowFront() {
  std::string answer;
  {
    std::lock_guard lock(mutex_);
    print(Json{{"event", "window"},
               {"name", windowName(AppWindow::Eula)},
               {"action", "front"},
               {"texts", {{"eula", eulaText_}}},
               {"buttons", {"Agree", "Disagree"}}});
    setShown(AppWindow::Eula, true);
    print(Json{{"event", "attention"}, {"request", "critical"}});
    answer = setting("LUMIVANE_EULA_ANSWER", "");
  }
  // Any other value leaves the window waiting for a button action from the action input.
  if (sameWord(answer, "agree") || sameWord(answer, "disagree")) {
    // Like a user, the answer comes once the window is up, from the main loop.
    mainQueue_.post([this, agree = sameWord(answer, "agree")] { pressEulaButton(agree); });
  }
}

bool HeadlessFrontEnd::pressEulaButton(bool agree) {
  Task action;
  {
    std::lock_guard lock(mutex_);
    // operator[] inserts false for a licence window that was never shown, so this returns false.
    if (!shown_[AppWindow::Eula]) return false;
    print(Json{{"event", "button"}, {"window", windowName(AppWindow::Eula)}, {"name", agree ? "agree" : "disagree"}});
    // The action is copied under the lock and run after it, so it may call back into this front
    // end.
    action = agree ? eulaActions_.agree : eulaActions_.disagree;
  }
  if (action) action();
  return true;
}

void HeadlessFrontEnd::closeWindow(AppWindow window) {
  // The status window is closed through window_ and never touches shown_ or mutex_.
  if (window == AppWindow::Status) return window_.setOnScreen(false);
  std::lock_guard lock(mutex_);
  setShown(window, false);
}

void HeadlessFrontEnd::setBusy(bool busy) {
  std::lock_guard lock(mutex_);
  // busy_ starts false, so a first setBusy(false) prints nothing.
  if (busy_ == busy) return;
  busy_ = busy;
  print(Json{{"event", "busy"}, {"value", busy}});
}

void HeadlessFrontEnd::printError(const std::string& message, const std::string& input) {
  std::lock_guard lock(mutex_);
  print(Json{{"event", "error"}, {"message", message}, {"input", input}});
}

}  // namespace lv
