/*
 * Keeps a list of observers and tells each of them about state changes and member changes. The
 * setters, the lookup by name and the list of names are all generated from the
 * LV_STATUS_WINDOW_MEMBERS table, so they stay in step with it. Every notification walks a copy of
 * the observer list. An exception from one observer is logged with a stack trace, and the
 * remaining observers are still told.
 */
#include "agent/StatusWindowModel.h"

#include <algorithm>
#include <exception>

#include "core/StackTrace.h"
#include "core/Log.h"

namespace lv {

void StatusWindowModel::addObserver(StatusWindowObserver* observer) {
  // Null pointers and duplicates are ignored, so each registered observer hears each change once.
  if (observer != nullptr && std::find(observers_.begin(), observers_.end(), observer) == observers_.end()) {
    observers_.push_back(observer);
  }
}

void StatusWindowModel::removeObserver(StatusWindowObserver* observer) {
  // Removing an observer that was never added leaves the list unchanged.
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

// Each generated setter moves the value in, then notifies with the member's name as text. For
// example, setProgressBarValue(0.4) stores progressBarValue_ and notifies "progressBarValue" with
// 0.4.
#define LV_DEFINE_SETTER(type, name, suffix)             \
  void StatusWindowModel::set##suffix(type value) {      \
    name##_ = std::move(value);                          \
    notify(#name, ModelValue(name##_));                  \
  }
LV_STATUS_WINDOW_MEMBERS(LV_DEFINE_SETTER)
#undef LV_DEFINE_SETTER

std::optional<ModelValue> StatusWindowModel::value(std::string_view member) const {
// Compares the name against each table row in order; a name not in the table gives std::nullopt.
#define LV_MATCH_MEMBER(type, name, suffix) \
  if (member == #name) return ModelValue(name##_);
  LV_STATUS_WINDOW_MEMBERS(LV_MATCH_MEMBER)
#undef LV_MATCH_MEMBER
  return std::nullopt;
}

const std::vector<std::string_view>& StatusWindowModel::memberNames() {
#define LV_NAME_MEMBER(type, name, suffix) #name,
  // Built once, on first call, in table order.
  static const std::vector<std::string_view> names{LV_STATUS_WINDOW_MEMBERS(LV_NAME_MEMBER)};
#undef LV_NAME_MEMBER
  return names;
}

void StatusWindowModel::announceState(std::string_view name) {
  // A copy, so an observer may remove itself while being told.
  const auto observers = observers_;
  for (auto* observer : observers) {
    try {
      observer->stateEntered(name);
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught while showing a status window state. Reason: {} Trace: {}", e.what(),
                   stackTrace());
    }
  }
}

void StatusWindowModel::notify(std::string_view member, const ModelValue& value) {
  const auto observers = observers_;
  for (auto* observer : observers) {
    try {
      observer->modelChanged(member, value);
    } catch (const std::exception& e) {
      LV_LOG_ERROR("Exception caught while updating the status window. Reason: {} Trace: {}", e.what(),
                   stackTrace());
    }
  }
}

}  // namespace lv
