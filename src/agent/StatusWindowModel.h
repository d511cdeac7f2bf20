/*
 * Each table row gives a status window field's type, its member name and its setter suffix. The
 * table is expanded both here and in the model's .cpp, for setters, lookup by name and the name
 * list, so one new row adds all of these. The two texts passed to ObservedModel match the wording
 * of the model's error logs for updates and states.
 */
#pragma once
#include "agent/FrontEnd.h"
#include "core/ObservedModel.h"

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
class StatusWindowModel final : public ObservedModel {
 public:
  StatusWindowModel() : ObservedModel("updating the status window", "showing a status window state") {}

  // Expands the member table into the fields and setters that the .cpp defines with the same
  // table.
  LV_OBSERVED_MODEL_MEMBERS(LV_STATUS_WINDOW_MEMBERS)
};

}  // namespace lv
