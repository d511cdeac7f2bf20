/*
 * Implements the observed window model. Each setter generated from the member list stores its
 * value and passes it to every registered front end, and the same list also gives lookup by name
 * and the list of names. Observers are raw pointers kept in the order they were added, and
 * removing one drops every copy of it.
 */
#include "updater/WindowModel.h"

#include <algorithm>

namespace lv::updater {

void WindowModel::addObserver(FrontEnd* observer) { observers_.push_back(observer); }

void WindowModel::removeObserver(FrontEnd* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void WindowModel::notify(std::string_view member, const ModelValue& value) {
  for (auto* observer : observers_) observer->modelChanged(member, value);
}

void WindowModel::announceState(std::string_view name) {
  for (auto* observer : observers_) observer->stateEntered(name);
}

// The observers are told the stored member's value, because the argument has already been moved
// from.
#define LV_DEFINE_SETTER(type, name, suffix) \
  void WindowModel::set##suffix(type value) { \
    name##_ = std::move(value);               \
    notify(#name, ModelValue(name##_));       \
  }
LV_UPDATER_WINDOW_MEMBERS(LV_DEFINE_SETTER)
#undef LV_DEFINE_SETTER

std::optional<ModelValue> WindowModel::value(std::string_view member) const {
#define LV_MATCH(type, name, suffix) \
  if (member == #name) return ModelValue(name##_);
  // A name that matches no member falls through every test and gives nullopt.
  LV_UPDATER_WINDOW_MEMBERS(LV_MATCH)
#undef LV_MATCH
  return std::nullopt;
}

const std::vector<std::string_view>& WindowModel::memberNames() {
#define LV_NAME(type, name, suffix) #name,
  static const std::vector<std::string_view> names = {LV_UPDATER_WINDOW_MEMBERS(LV_NAME)};
#undef LV_NAME
  return names;
}

}  // namespace lv::updater
