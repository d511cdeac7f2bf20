#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/FrontEnd.h"

// type, member, setter suffix
#define LV_UPDATER_WINDOW_MEMBERS(X)                                     \
  X(bool, windowVisibleValue, WindowVisibleValue)                        \
  X(bool, progressBarHiddenValue, ProgressBarHiddenValue)                \
  X(double, progressBarValue, ProgressBarValue)                          \
  X(std::string, mainStateValue, MainStateValue)                         \
  X(std::string, currentStateValue, CurrentStateValue)                   \
  X(std::string, additionalInformationValue, AdditionalInformationValue) \
  X(std::string, contactSupportValue, ContactSupportValue)               \
  X(bool, closeButtonHiddenValue, CloseButtonHiddenValue)                \
  X(std::string, closeButtonTitleValue, CloseButtonTitleValue)

namespace lv::updater {

// What the updater's window shows. Main thread only; the front ends hear every set.
class WindowModel {
 public:
  // Not owned; must outlive the model or be removed first.
  void addObserver(FrontEnd* observer);
  void removeObserver(FrontEnd* observer);

#define LV_DECLARE_MEMBER(type, name, suffix) \
  const type& name() const { return name##_; } \
  void set##suffix(type value);
  LV_UPDATER_WINDOW_MEMBERS(LV_DECLARE_MEMBER)
#undef LV_DECLARE_MEMBER

  // By member name; nothing for an unknown one.
  std::optional<ModelValue> value(std::string_view member) const;
  static const std::vector<std::string_view>& memberNames();
  void announceState(std::string_view name);

 private:
  void notify(std::string_view member, const ModelValue& value);

#define LV_DEFINE_MEMBER(type, name, suffix) type name##_{};
  LV_UPDATER_WINDOW_MEMBERS(LV_DEFINE_MEMBER)
#undef LV_DEFINE_MEMBER
  std::vector<FrontEnd*> observers_;
};

}  // namespace lv::updater
