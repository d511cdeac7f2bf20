/*
 * Moves the updater window and its status menu through the steps of an update by setting model
 * members, which the front ends then display; texts are looked up in the localization table.
 * Progress rises to 10, 40 and 80 through the initial, downloading and applying states. The error
 * state first applies the common error state and then names the failure by its code.
 */
#include "updater/WindowStates.h"

namespace lv::updater {

WindowStates::WindowStates(WindowModel& model, StatusMenu& menu, FrontEnd& frontEnd,
                           std::shared_ptr<const LocalizationTable> texts)
    : model_(model), menu_(menu), frontEnd_(frontEnd), texts_(std::move(texts)) {}

// With no table at all, every key is shown exactly as given.
std::string WindowStates::text(const std::string& key) const { return texts_ ? texts_->text(key) : key; }

void WindowStates::setInitialState() {
  model_.announceState("setInitialState");
  model_.setCloseButtonHiddenValue(true);
  model_.setProgressBarHiddenValue(false);
  model_.setProgressBarValue(10);
  model_.setMainStateValue(text("Current state message - checking for update"));
  model_.setCurrentStateValue("");
}

void WindowStates::setDownloadingUpdateState() {
  model_.announceState("setDownloadingUpdateState");
  model_.setProgressBarValue(40);
  model_.setCurrentStateValue(text("Current state message - downloading update"));
  // From the download on, the window's title-bar close control is disabled, so the window can no
  // longer be closed that way.
  frontEnd_.setCloseControlEnabled(false);
  menu_.removeCheckingForUpdates();
  menu_.addUpdatingItem();
}

void WindowStates::setApplyingUpdateState() {
  model_.announceState("setApplyingUpdateState");
  model_.setProgressBarValue(80);
  model_.setCurrentStateValue(text("Current state message - applying update"));
}

void WindowStates::setCommonErrorState() {
  model_.announceState("setCommonErrorState");
  model_.setProgressBarHiddenValue(true);
  model_.setCloseButtonHiddenValue(false);
  model_.setContactSupportValue(text("Contact support state message - contact"));
  model_.setCloseButtonTitleValue(text("Close button message - close"));
}

void WindowStates::setUpdateErrorState(const std::string& code) {
  model_.announceState("setUpdateErrorState");
  setCommonErrorState();
  model_.setMainStateValue(text("Main state message - error updating"));
  model_.setAdditionalInformationValue(text("Additional state message - error while updating"));
  // For example, the code "failed-download-failed" is looked up as "Current state message -
  // failed-download-failed".
  model_.setCurrentStateValue(text("Current state message - " + code));
  menu_.setImage(kIconSmall);
  menu_.removeCheckingForUpdates();
}

}  // namespace lv::updater
