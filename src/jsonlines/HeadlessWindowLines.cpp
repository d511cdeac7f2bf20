/*
 * Turns window and status-item notifications into JSON lines, each public method taking the one
 * mutex so lines from several threads keep their order. Menu, icon, level, dock and visibility
 * lines print only when they differ from the last printed value, while state and front lines print
 * on every call. The visibility flag is shared by modelChanged, orderWindowFront and setOnScreen
 * through setOnScreenLocked.
 */
#include "jsonlines/HeadlessWindowLines.h"

namespace lv {
namespace {

using Event = JsonLineWriter::Event;

}  // namespace

void HeadlessWindowLines::modelChanged(std::string_view member, const ModelValue& value) {
  std::lock_guard lock(mutex_);
  model_.changed(member, value);
  // A repeated "hidden" still hides a window that was brought to the front meanwhile.
  if (const auto* visible = std::get_if<bool>(&value); visible && member == "windowVisibleValue") {
    setOnScreenLocked(*visible);
  }
}

void HeadlessWindowLines::stateEntered(std::string_view name) {
  std::lock_guard lock(mutex_);
  model_.stateEntered(name);
}

void HeadlessWindowLines::menuChanged(const std::vector<std::string>& titles,
                                      const std::vector<std::string>& disabled) {
  std::lock_guard lock(mutex_);
  auto text = JsonLineWriter::line(Event{{"event", "menu"}, {"items", titles}, {"disabled", disabled}});
  // Compared as finished lines, so the same titles with other disabled items still count as a
  // change. Because menu_ starts empty, the first menu always prints.
  if (menu_ == text) return;
  menu_ = text;
  out_.writeLine(text);
}

void HeadlessWindowLines::statusIconChanged(std::string_view image) {
  std::lock_guard lock(mutex_);
  // icon_ starts as an empty text, so an empty first image prints nothing.
  if (icon_ == image) return;
  icon_ = image;
  out_.write(Event{{"event", "icon"}, {"image", image}});
}

void HeadlessWindowLines::orderWindowFront() {
  std::lock_guard lock(mutex_);
  // Every call is reported: a second request bringing the window up again is news.
  out_.write(Event{{"event", "window"}, {"action", "front"}});
  // The front line always prints, but the visible line only when the window was off screen.
  setOnScreenLocked(true);
}

void HeadlessWindowLines::setWindowLevel(int level) {
  std::lock_guard lock(mutex_);
  if (level_ == level) return;
  level_ = level;
  out_.write(Event{{"event", "window"}, {"level", level}});
}

void HeadlessWindowLines::setDockIconVisible(bool visible) {
  std::lock_guard lock(mutex_);
  if (dockVisible_ == visible) return;
  dockVisible_ = visible;
  out_.write(Event{{"event", "dock"}, {"visible", visible}});
}

void HeadlessWindowLines::setOnScreen(bool onScreen) {
  std::lock_guard lock(mutex_);
  setOnScreenLocked(onScreen);
}

bool HeadlessWindowLines::onScreen() const {
  std::lock_guard lock(mutex_);
  return onScreen_;
}

// Callers must already hold mutex_, because taking the non-recursive mutex again here would
// deadlock.
void HeadlessWindowLines::setOnScreenLocked(bool onScreen) {
  if (onScreen_ == onScreen) return;
  onScreen_ = onScreen;
  out_.write(Event{{"event", "window"}, {"visible", onScreen}});
}

}  // namespace lv
