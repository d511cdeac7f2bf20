#include "updater/headless/HeadlessFrontEnd.h"

#include <nlohmann/json.hpp>

namespace lv::updater {
namespace {

using Json = nlohmann::ordered_json;

std::string line(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json toJson(const ModelValue& value) {
  return std::visit([](const auto& v) { return Json(v); }, value);
}

ModelValue initialValue(const ModelValue& like) {
  return std::visit([](const auto& v) { return ModelValue(std::decay_t<decltype(v)>{}); }, like);
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd(std::ostream& out) : out_(out) {}

void HeadlessFrontEnd::print(const std::string& text) { out_ << text << '\n' << std::flush; }

void HeadlessFrontEnd::modelChanged(std::string_view member, const ModelValue& value) {
  std::lock_guard lock(mutex_);
  auto it = model_.find(member);
  const ModelValue previous = it != model_.end() ? it->second : initialValue(value);
  if (it == model_.end()) it = model_.emplace(std::string(member), value).first;
  it->second = value;
  if (previous != value) print(line(Json{{"event", "model"}, {"member", member}, {"value", toJson(value)}}));
  if (const auto* visible = std::get_if<bool>(&value); visible && member == "windowVisibleValue")
    setOnScreen(*visible);
}

void HeadlessFrontEnd::stateEntered(std::string_view name) {
  std::lock_guard lock(mutex_);
  print(line(Json{{"event", "state"}, {"name", name}}));
}

void HeadlessFrontEnd::menuChanged(const std::vector<MenuItem>& items) {
  std::lock_guard lock(mutex_);
  menu_ = items;
  Json titles = Json::array();
  Json disabled = Json::array();
  for (const auto& item : items) {
    titles.push_back(item.title);
    if (!item.enabled) disabled.push_back(item.title);
  }
  auto text = line(Json{{"event", "menu"}, {"items", titles}, {"disabled", disabled}});
  if (menuLine_ == text) return;
  menuLine_ = text;
  print(text);
}

void HeadlessFrontEnd::statusIconChanged(std::string_view image) {
  std::lock_guard lock(mutex_);
  if (icon_ == image) return;
  icon_ = image;
  print(line(Json{{"event", "icon"}, {"image", image}}));
}

void HeadlessFrontEnd::setOnScreen(bool onScreen) {
  if (onScreen_ == onScreen) return;
  onScreen_ = onScreen;
  print(line(Json{{"event", "window"}, {"visible", onScreen}}));
}

void HeadlessFrontEnd::orderWindowFront() {
  std::lock_guard lock(mutex_);
  print(line(Json{{"event", "window"}, {"action", "front"}}));
  setOnScreen(true);
}

void HeadlessFrontEnd::setWindowLevel(int level) {
  std::lock_guard lock(mutex_);
  if (level_ == level) return;
  level_ = level;
  print(line(Json{{"event", "window"}, {"level", level}}));
}

void HeadlessFrontEnd::setDockIconVisible(bool visible) {
  std::lock_guard lock(mutex_);
  if (dockVisible_ == visible) return;
  dockVisible_ = visible;
  print(line(Json{{"event", "dock"}, {"visible", visible}}));
}

void HeadlessFrontEnd::setCloseControlEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (closeControlEnabled_ == enabled) return;
  closeControlEnabled_ = enabled;
  print(line(Json{{"event", "window"}, {"closeControl", enabled}}));
}

bool HeadlessFrontEnd::closeControlEnabled() const {
  std::lock_guard lock(mutex_);
  return closeControlEnabled_;
}

std::vector<MenuItem> HeadlessFrontEnd::menu() const {
  std::lock_guard lock(mutex_);
  return menu_;
}

void HeadlessFrontEnd::terminated() {
  std::lock_guard lock(mutex_);
  print(line(Json{{"event", "terminate"}}));
}

HeadlessActions::HeadlessActions(HeadlessFrontEnd& frontEnd, UserActions& actions, std::ostream& out)
    : frontEnd_(frontEnd), actions_(actions), out_(out) {}

void HeadlessActions::reject(const std::string& why) {
  out_ << line(Json{{"event", "error"}, {"message", why}}) << '\n' << std::flush;
}

void HeadlessActions::handle(const std::string& text) {
  if (text.find_first_not_of(" \t\r") == std::string::npos) return;
  const auto j = Json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("action") || !j["action"].is_string()) return reject("not an action: " + text);
  auto text_of = [&j](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string action = text_of("action");
  const std::string name = text_of("name");
  if (action == "button" && name == "close") return actions_.onCloseButtonPressed();
  if (action == "window" && name == "close") {
    if (!frontEnd_.closeControlEnabled()) return reject("the window's close control is disabled");
    return actions_.windowWillClose();
  }
  if (action == "statusItem") return actions_.showWindow();
  if (action == "menu") {
    const std::string item = text_of("item");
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
