#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/FrontEnd.h"

// type, member, setter suffix
#define LV_STATUS_WINDOW_MEMBERS(X)                                \
  X(bool, windowVisibleValue, WindowVisibleValue)                  \
  X(bool, progressBarHiddenValue, ProgressBarHiddenValue)          \
  X(double, progressBarValue, ProgressBarValue)                    \
  X(std::string, mainStateValue, MainStateValue)                   \
  X(std::string, currentStateValue, CurrentStateValue)             \
  X(std::string, additionalInformationValue, AdditionalInformationValue) \
  X(std::string, contactSupportValue, ContactSupportValue)         \
  X(bool, closeButtonHiddenValue, CloseButtonHiddenValue)          \
  X(std::string, closeButtonTitleValue, CloseButtonTitleValue)     \
  X(bool, updateNowButtonHiddenValue, UpdateNowButtonHiddenValue)  \
  X(std::string, updateNowButtonTitleValue, UpdateNowButtonTitleValue) \
  X(bool, updateLaterButtonHiddenValue, UpdateLaterButtonHiddenValue) \
  X(std::string, updateLaterButtonTitleValue, UpdateLaterButtonTitleValue) \
  X(bool, errorImageHiddenValue, ErrorImageHiddenValue)            \
  X(std::string, applicationVersionNumber, ApplicationVersionNumber)

namespace lv {

// What the status window shows. Main thread only; observers hear every set.
class StatusWindowModel {
 public:
  // Observers are not owned and must be removed before they go away.
  void addObserver(StatusWindowObserver* observer);
  void removeObserver(StatusWindowObserver* observer);

#define LV_DECLARE_MEMBER(type, name, suffix) \
  const type& name() const { return name##_; } \
  void set##suffix(type value);
  LV_STATUS_WINDOW_MEMBERS(LV_DECLARE_MEMBER)
#undef LV_DECLARE_MEMBER

  // By member name, for front ends that bind by name; an unknown name gives nothing.
  std::optional<ModelValue> value(std::string_view member) const;
  static const std::vector<std::string_view>& memberNames();

  void announceState(std::string_view name);

 private:
  void notify(std::string_view member, const ModelValue& value);

#define LV_DEFINE_MEMBER(type, name, suffix) type name##_{};
  LV_STATUS_WINDOW_MEMBERS(LV_DEFINE_MEMBER)
#undef LV_DEFINE_MEMBER

  std::vector<StatusWindowObserver*> observers_;
};

}  // namespace lv
