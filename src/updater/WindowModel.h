#pragma once
#include "core/ObservedModel.h"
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
class WindowModel final : public ObservedModel {
 public:
  WindowModel() : ObservedModel("updating the updater window", "showing an updater window state") {}

  LV_OBSERVED_MODEL_MEMBERS(LV_UPDATER_WINDOW_MEMBERS)
};

}  // namespace lv::updater
