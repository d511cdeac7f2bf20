#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/exec/ObservedModel.h"
#include "jsonlines/JsonLineWriter.h"
#include "jsonlines/ModelLines.h"

namespace lv {

// The lines every headless program prints for its window and its status item:
//   {"event":"model","member":"mainStateValue","value":"..."}   a member that changed
//   {"event":"state","name":"..."}                               each state entered
//   {"event":"menu","items":[...],"disabled":[...]}              a changed menu
//   {"event":"icon","image":"icon_busy"}                         a changed status icon
//   {"event":"window","action":"front"}                          each request to the front
//   {"event":"window","visible":true} / {"event":"window","level":3}
//   {"event":"dock","visible":true}
// A member is news when it differs from what was printed last, or, never printed, from
// its type's empty value (ModelLines::FirstValue::SkipEmpty).
class HeadlessWindowLines {
 public:
  explicit HeadlessWindowLines(JsonLineWriter& out) : out_(out), model_(out, ModelLines::FirstValue::SkipEmpty) {}

  void modelChanged(std::string_view member, const ModelValue& value);
  void stateEntered(std::string_view name);
  // The titles in order ("-" for a separator) and those of the disabled items.
  void menuChanged(const std::vector<std::string>& titles, const std::vector<std::string>& disabled);
  void statusIconChanged(std::string_view image);
  // Also puts the window on screen.
  void orderWindowFront();
  void setWindowLevel(int level);
  void setDockIconVisible(bool visible);
  void setOnScreen(bool onScreen);
  bool onScreen() const;

 private:
  void setOnScreenLocked(bool onScreen);

  JsonLineWriter& out_;
  mutable std::mutex mutex_;
  ModelLines model_;
  std::optional<std::string> menu_;
  std::string icon_;
  bool onScreen_ = false;
  bool dockVisible_ = false;
  int level_ = 0;
};

}  // namespace lv
