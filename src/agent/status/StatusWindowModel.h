/*
 * Declares what the status window shows as an X-macro list: each entry gives a type, a getter name
 * and a setter suffix, read elsewhere as updateNowButtonHiddenValue() and
 * setUpdateNowButtonHiddenValue(). The entries of LV_PROGRESS_WINDOW_MEMBERS come first, and
 * LV_OBSERVED_MODEL_MEMBERS expands the whole list inside the class, so adding a field takes one X
 * line.
 */
#pragma once
#include "agent/frontend/FrontEnd.h"
#include "core/exec/ObservedModel.h"

// type, member, setter suffix
#define LV_STATUS_WINDOW_MEMBERS(X)                                        \
  LV_PROGRESS_WINDOW_MEMBERS(X)                                            \
  X(bool, updateNowButtonHiddenValue, UpdateNowButtonHiddenValue)          \
  X(std::string, updateNowButtonTitleValue, UpdateNowButtonTitleValue)     \
  X(bool, updateLaterButtonHiddenValue, UpdateLaterButtonHiddenValue)      \
  X(std::string, updateLaterButtonTitleValue, UpdateLaterButtonTitleValue) \
  X(bool, errorImageHiddenValue, ErrorImageHiddenValue)                    \
  X(std::string, applicationVersionNumber, ApplicationVersionNumber)

namespace lv {

// What the status window shows. Main thread only; observers hear every set.
class StatusWindowModel final : public ObservedModel {
 public:
  StatusWindowModel() : ObservedModel("updating the status window", "showing a status window state") {}

  LV_OBSERVED_MODEL_MEMBERS(LV_STATUS_WINDOW_MEMBERS)
};

}  // namespace lv
