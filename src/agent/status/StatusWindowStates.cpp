/*
 * Turns the agent's progress and failures into what the status window shows. Each state first logs
 * its name and announces it through the model, then sets localized texts, the progress value and
 * button visibility on StatusWindowModel; text() turns message keys into display strings. Error
 * states share setErrorState, which brings the window forward and shows the close button and the
 * contact-support text, and some states also add or clear the menu's activity line. The on* events
 * may come from any thread and are queued to the main thread behind a weak pointer to self_, and
 * setUpdateNowState runs its update check on the background runner before applying the result on
 * the main thread.
 */
#include "agent/status/StatusWindowStates.h"

#include <exception>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

namespace {

// Keys that more than one state shows.
constexpr std::string_view kMainLaunching = "Main state message - launching";
constexpr std::string_view kMainValidationError = "Main state message - validation error";
constexpr std::string_view kMainDeployError = "Main state message - deploy error";
constexpr std::string_view kMainUnsupportedSource = "Main state message - unsupported request source error";
constexpr std::string_view kMainNoInstitutionId = "Main state message - no institution id error";
constexpr std::string_view kAdditionalNoInstitutionId = "Additional state message - no institution id error";
constexpr std::string_view kMainJamfInstallFromStore = "Main state message - jamf install from store";
constexpr std::string_view kCurrentVmwareLaunching = "Current state message - vmware launching application";
constexpr std::string_view kCurrentVmwareLaunchError = "Current state message - vmware launch error";
constexpr std::string_view kCurrentParallelsLaunching = "Current state message - parallels launching application";
constexpr std::string_view kCurrentParallelsLaunchError = "Current state message - parallels launch error";
constexpr std::string_view kAdditionalInstallingLauncher = "Additional state message - installing launcher";
constexpr std::string_view kContactSupport = "Contact support state message - contact";
constexpr std::string_view kCloseTitle = "Close button message - close";

// Error events are shown half a second after they are raised.
constexpr int kErrorEventDelayMs = 500;

}  // namespace

StatusWindowStates::StatusWindowStates(StatusWindowModel& model, StatusWindowController& window, StatusMenu& menu,
                                       MainQueue& mainQueue, std::shared_ptr<const LocalizationTable> texts)
    : model_(model), window_(window), menu_(menu), mainQueue_(mainQueue), texts_(std::move(texts)) {}

// Without a runner, setUpdateNowState runs the check on the calling thread.
void StatusWindowStates::setUpdateCheck(UpdateCheck checkIfUpdateIsRequired, BackgroundRunner runInBackground) {
  checkIfUpdateIsRequired_ = std::move(checkIfUpdateIsRequired);
  runInBackground_ = std::move(runInBackground);
}

void StatusWindowStates::enter(std::string_view state) {
  // The state name is logged and announced before any field changes, so observers hear the state
  // first.
  LV_LOG_DEBUG("Status window state: {}", state);
  model_.announceState(state);
}

// An empty key gives an empty string, so passing {} clears a field; with no table the key itself
// is shown.
std::string StatusWindowStates::text(std::string_view key) const {
  if (key.empty()) return {};
  if (!texts_) return std::string(key);
  return texts_->text(std::string(key));
}

// All three fields are always set; for example setMessages(kMainLaunching, {}, {}) clears the
// current and additional lines.
void StatusWindowStates::setMessages(std::string_view main, std::string_view current, std::string_view additional) {
  model_.setMainStateValue(text(main));
  model_.setCurrentStateValue(text(current));
  model_.setAdditionalInformationValue(text(additional));
}

void StatusWindowStates::setCurrentStep(std::string_view current, double progress) {
  model_.setCurrentStateValue(text(current));
  model_.setProgressBarValue(progress);
}

// ---- building blocks

void StatusWindowStates::setCommonRequestReceivedState() {
  // Resets progress to 0 and hides the close and update buttons, but leaves the main message and
  // the window's visibility as they are.
  model_.setProgressBarHiddenValue(false);
  model_.setProgressBarValue(0);
  model_.setCloseButtonHiddenValue(true);
  model_.setUpdateNowButtonHiddenValue(true);
  model_.setUpdateLaterButtonHiddenValue(true);
  model_.setAdditionalInformationValue({});
  model_.setContactSupportValue({});
  model_.setCurrentStateValue({});
}

void StatusWindowStates::setCommonErrorState() {
  // Unlike the request states this also sets the window visible; the update buttons are left
  // untouched.
  window_.bringWindowToFront();
  model_.setWindowVisibleValue(true);
  model_.setProgressBarHiddenValue(true);
  model_.setContactSupportValue(text(kContactSupport));
  model_.setCloseButtonHiddenValue(false);
  model_.setCloseButtonTitleValue(text(kCloseTitle));
}

void StatusWindowStates::setErrorState(std::string_view state, std::string_view main, std::string_view current,
                                       std::string_view additional) {
  // The shared error fields are set before the three messages.
  enter(state);
  setCommonErrorState();
  setMessages(main, current, additional);
}

// ---- startup and request states

void StatusWindowStates::setInitialisingState() {
  // Neither clears the other texts nor resets the progress value.
  enter("setInitialisingState");
  model_.setMainStateValue(text("Main state message - initialising"));
  model_.setProgressBarHiddenValue(false);
  model_.setCloseButtonHiddenValue(true);
  model_.setUpdateNowButtonHiddenValue(true);
  model_.setUpdateLaterButtonHiddenValue(true);
}

void StatusWindowStates::setLaunchingRequestReceivedState() {
  // The window is brought forward only after every field is set.
  enter("setLaunchingRequestReceivedState");
  setCommonRequestReceivedState();
  setMessages(kMainLaunching, {}, {});
  model_.setProgressBarValue(0);
  window_.bringWindowToFront();
}

void StatusWindowStates::setLaunchingRequestProcessedState() {
  enter("setLaunchingRequestProcessedState");
  setCommonRequestReceivedState();
  setMessages(kMainLaunching, "Current state message - downloading", {});
  // Downloading shows 10, deploying 80; neither brings the window forward.
  model_.setProgressBarValue(10);
}

void StatusWindowStates::setLaunchPackageDeployingState() {
  enter("setLaunchPackageDeployingState");
  setCommonRequestReceivedState();
  setMessages(kMainLaunching, "Current state message - deploying", {});
  model_.setProgressBarValue(80);
}

void StatusWindowStates::setRetrievingMessageState() {
  enter("setRetrievingMessageState");
  // Only the current step and the progress change; the main message stays.
  setCurrentStep("Current state message - retrieving message", 50);
}

void StatusWindowStates::setValidationRequestReceivedState() {
  enter("setValidationRequestReceivedState");
  setCommonRequestReceivedState();
  setMessages("Main state message - validating", "Current state message - validating", {});
  model_.setProgressBarValue(0);
  // The menu update is queued, so the busy icon and the missing "Quit" appear a little later on
  // the main thread.
  menu_.addItemToMenuWithTitle(std::string(kActivityValidating));
}

void StatusWindowStates::setValidatingSessionState() {
  enter("setValidatingSessionState");
  setCurrentStep("Current state message - gathering data", 20);
}

void StatusWindowStates::setSessionValidatedState() {
  enter("setSessionValidatedState");
  setCurrentStep("Current state message - validated", 50);
}

void StatusWindowStates::setSendingValidationDataState() {
  enter("setSendingValidationDataState");
  setCurrentStep("Current state message - sending validation", 70);
}

void StatusWindowStates::setValidationDataSentState() {
  enter("setValidationDataSentState");
  // The last validation step fills the bar to 100.
  setCurrentStep("Current state message - validation sent", 100);
}

void StatusWindowStates::setLaunchingLocalAppState() {
  enter("setLaunchingLocalAppState");
  setCurrentStep("Current state message - local app launching", 70);
}

// ---- error states

void StatusWindowStates::setLaunchRequestErrorState() {
  setErrorState("setLaunchRequestErrorState", "Main state message - launch error",
                "Current state message - launch error", "Additional state message - launch error");
}

void StatusWindowStates::setValidationErrorState() {
  setErrorState("setValidationErrorState", kMainValidationError, "Current state message - validation error",
                "Additional state message - validation error");
  // Removing the line afterwards restores the idle icon and "Quit" only while the validating line
  // is still the one shown.
  menu_.removeItemFromMenuWithTitle(std::string(kActivityValidating));
}

void StatusWindowStates::setFailedValidationErrorState() {
  // The menu line is left alone here; onFailedValidationError clears it.
  setErrorState("setFailedValidationErrorState", kMainValidationError, "Current state message - validating error",
                "Additional state message - validating hub error");
}

void StatusWindowStates::setSendingDataErrorState() {
  setErrorState("setSendingDataErrorState", "Main state message - sending data error",
                "Current state message - sending data error", "Additional state message - sending data error");
}

void StatusWindowStates::setGetInfoMessageReceiveState() {
  setErrorState("setGetInfoMessageReceiveState", "Main state message - get info message received",
                "Current state message - get info message received",
                "Additional state message - get info message received");
  // setErrorState has already raised the window; this second call raises it to the floating level
  // again and restarts the 100 ms restore.
  window_.bringWindowToFront();
}

void StatusWindowStates::setUnsupportedRequestSourceError() {
  setErrorState("setUnsupportedRequestSourceError", kMainUnsupportedSource,
                "Current state message - unsupported request source error",
                "Additional state message - unsupported request source error");
}

void StatusWindowStates::setRetrieveMessageErrorState() {
  setErrorState("setRetrieveMessageErrorState", "Main state message - retrieve message error",
                "Current state message - retrieve message error", "Additional state message - retrieve message error");
}

void StatusWindowStates::setDeployErrorState() {
  setErrorState("setDeployErrorState", kMainDeployError, "Current state message - deploy error",
                "Additional state message - deploy error");
}

void StatusWindowStates::showHelperUnreachable() {
  // Sets only the additional text; no state is announced and every other field stays.
  model_.setAdditionalInformationValue(text("Additional state message - helper unreachable"));
}

void StatusWindowStates::setDownloadFileErrorState() {
  setErrorState("setDownloadFileErrorState", kMainDeployError, "Current state message - download error",
                "Additional state message - download error");
}

void StatusWindowStates::setLocalLaunchErrorState() {
  setErrorState("setLocalLaunchErrorState", "Main state message - local launch error",
                "Current state message - local launch error", "Additional state message - local launch error");
}

// ---- remote-desktop clients

void StatusWindowStates::setVmwareInstallingOrUpdatingState() {
  // Only the current text changes; the progress value stays where the previous state left it.
  enter("setVmwareInstallingOrUpdatingState");
  model_.setCurrentStateValue(text("Current state message - installing vmware"));
}

void StatusWindowStates::setVmwareLaunchingAppState() {
  enter("setVmwareLaunchingAppState");
  // Launching shows 20 with the installing-launcher note; installed clears the note and moves to
  // 70.
  model_.setAdditionalInformationValue(text(kAdditionalInstallingLauncher));
  setCurrentStep(kCurrentVmwareLaunching, 20);
}

void StatusWindowStates::setVmwareInstalledState() {
  enter("setVmwareInstalledState");
  model_.setAdditionalInformationValue({});
  setCurrentStep(kCurrentVmwareLaunching, 70);
}

void StatusWindowStates::setVmwareLaunchErrorState() {
  setErrorState("setVmwareLaunchErrorState", "Main state message - vmware launch error", kCurrentVmwareLaunchError,
                "Additional state message - vmware launch error");
}

void StatusWindowStates::setVmwareInstallationError() {
  // The Horizon activity line is cleared before the error is shown.
  menu_.removeItemFromMenuWithTitle(std::string(kActivityInstallingHorizon));
  setErrorState("setVmwareInstallationError", "Main state message - vmware install error",
                "Current state message - vmware install error", "Additional state message - vmware install error");
}

void StatusWindowStates::setNoInstitutionIdFoundErrorState() {
  // Shares the Horizon launch-error current text; the Parallels counterpart below uses the
  // Parallels one.
  setErrorState("setNoInstitutionIdFoundErrorState", kMainNoInstitutionId, kCurrentVmwareLaunchError,
                kAdditionalNoInstitutionId);
}

void StatusWindowStates::setParallelsInstallingOrUpdatingState() {
  enter("setParallelsInstallingOrUpdatingState");
  model_.setCurrentStateValue(text("Current state message - installing parallels"));
}

void StatusWindowStates::setParallelsLaunchingAppState() {
  enter("setParallelsLaunchingAppState");
  model_.setAdditionalInformationValue(text(kAdditionalInstallingLauncher));
  setCurrentStep(kCurrentParallelsLaunching, 20);
}

void StatusWindowStates::setParallelsInstalledState() {
  enter("setParallelsInstalledState");
  model_.setAdditionalInformationValue({});
  setCurrentStep(kCurrentParallelsLaunching, 70);
}

void StatusWindowStates::setParallelsLaunchErrorState() {
  setErrorState("setParallelsLaunchErrorState", "Main state message - parallels launch error",
                kCurrentParallelsLaunchError, "Additional state message - parallels launch error");
}

void StatusWindowStates::setParallelsInstallationError() {
  // Unlike the Horizon install error this does not touch the menu.
  setErrorState("setParallelsInstallationError", "Main state message - parallels install error",
                "Current state message - parallels install error",
                "Additional state message - parallels install error");
}

void StatusWindowStates::setParallelsNoInstitutionIdFoundErrorState() {
  setErrorState("setParallelsNoInstitutionIdFoundErrorState", kMainNoInstitutionId, kCurrentParallelsLaunchError,
                kAdditionalNoInstitutionId);
}

void StatusWindowStates::setWVDClientMSRDInstallingOrUpdatingState() {
  enter("setWVDClientMSRDInstallingOrUpdatingState");
  model_.setCurrentStateValue(text("Current state message - installing WVDClientMSRD"));
}

void StatusWindowStates::setWVDClientMSRDInstalledState() {
  // There is no 20 percent launching state for this client; installed goes straight to 70.
  enter("setWVDClientMSRDInstalledState");
  model_.setAdditionalInformationValue({});
  setCurrentStep("Current state message - WVDClientMSRD launching application", 70);
}

void StatusWindowStates::setWVDClientMSRDLaunchErrorState() {
  setErrorState("setWVDClientMSRDLaunchErrorState", "Main state message - WVDClientMSRD launch error",
                "Current state message - WVDClientMSRD launch error",
                "Additional state message - WVDClientMSRD launch error");
}

void StatusWindowStates::setWVDClientMSRDInstallationError() {
  setErrorState("setWVDClientMSRDInstallationError", "Main state message - WVDClientMSRD install error",
                "Current state message - WVDClientMSRD install error",
                "Additional state message - WVDClientMSRD install error");
}

// ---- Jamf

void StatusWindowStates::setJamfResult(std::string_view state, std::string_view main, std::string_view current,
                                       const std::string& additionalText,
                                       std::optional<std::string_view> contactSupport, std::string_view closeTitle,
                                       Front front) {
  // additionalText is already display text, not a key. A std::nullopt contactSupport keeps the
  // previous contact text, while "" clears it through text(). Front::Leave keeps the window where
  // it is, and the window's visibility is not set here, unlike setCommonErrorState.
  enter(state);
  if (front == Front::Bring) window_.bringWindowToFront();
  model_.setMainStateValue(text(main));
  model_.setCurrentStateValue(text(current));
  model_.setAdditionalInformationValue(additionalText);
  if (contactSupport) model_.setContactSupportValue(text(*contactSupport));
  model_.setCloseButtonTitleValue(text(closeTitle));
  model_.setProgressBarHiddenValue(true);
  model_.setCloseButtonHiddenValue(false);
}

void StatusWindowStates::setJamfProgress(std::string_view state, std::string_view main, std::string_view current,
                                         std::string_view additional) {
  // Shows the progress bar without setting its value, and hides the close button.
  enter(state);
  setMessages(main, current, additional);
  model_.setProgressBarHiddenValue(false);
  model_.setCloseButtonHiddenValue(true);
}

void StatusWindowStates::setJamfInstallFromStore() {
  setJamfResult("setJamfInstallFromStore", kMainJamfInstallFromStore, "Current state message - jamf install from store",
                text("Additional state message - jamf install from store"), "", kCloseTitle, Front::Bring);
}

void StatusWindowStates::setJamfDeploymentRequestedNoAutoStart() {
  setJamfResult("setJamfDeploymentRequestedNoAutoStart", "Main state message - jamf vpp deployment no auto start", {},
                text("Additional state message - jamf vpp deployment no auto start"), "", kCloseTitle, Front::Bring);
}

void StatusWindowStates::setJamfInstallFromStoreNoAutoStart() {
  setJamfResult("setJamfInstallFromStoreNoAutoStart", kMainJamfInstallFromStore, {},
                text("Additional state message - jamf install from store no autostart"), "", kCloseTitle,
                Front::Bring);
}

void StatusWindowStates::setJamfPolicySuccessMsg(const std::string& message) {
  // The message is the policy's own output, shown as it came.
  setJamfResult("setJamfPolicySuccessMsg", "Main state message - jamf policy success", {}, message, "",
                "OK button message - OK", Front::Bring);
}

void StatusWindowStates::setJamfPolicyError() {
  setJamfResult("setJamfPolicyError", "Main state message - jamf policy error",
                "Current state message - jamf policy error", text("Additional state message - jamf policy error"),
                std::nullopt, kCloseTitle, Front::Bring);
}

void StatusWindowStates::setJamfError() {
  setJamfResult("setJamfError", "Main state message - jamf error", "Current state message - jamf error",
                text("Additional state message - jamf error"), "Contact support state message - jamf error contact",
                kCloseTitle, Front::Leave);
}

void StatusWindowStates::setJamfLaunchError() {
  setJamfResult("setJamfLaunchError", "Main state message - jamf launch error",
                "Current state message - jamf launch error", text("Additional state message - jamf launch error"),
                "Contact support state message - jamf contact", kCloseTitle, Front::Leave);
}

void StatusWindowStates::setJamfUpdatingDeployment() {
  setJamfProgress("setJamfUpdatingDeployment", "Main state message - jamf updating deployment",
                  "Current state message - jamf updating deployment",
                  "Additional state message - jamf updating deployment");
}

void StatusWindowStates::setJamfWaitingForInstallation() {
  setJamfProgress("setJamfWaitingForInstallation", "Main state message - jamf waiting for installation",
                  "Current state message - jamf waiting for installation",
                  "Additional state message - jamf waiting for installation");
}

void StatusWindowStates::setJamfDeploymentRequested() {
  setJamfProgress("setJamfDeploymentRequested", "Main state message - jamf deployment requested",
                  "Current state message - jamf launch", "Additional state message - jamf deployment requested");
}

// ---- update now

namespace {

// No check, or a check that throws, counts as "no update required", which leads to the
// unsupported-source screen.
bool askHub(const StatusWindowStates::UpdateCheck& check) {
  if (!check) return false;
  try {
    return check();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while checking whether an update is required. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return false;
  }
}

}  // namespace

void StatusWindowStates::setUpdateNowState() {
  if (!runInBackground_) {
    // With no runner the check, an HTTP exchange, runs on the calling thread.
    applyUpdateNowState(askHub(checkIfUpdateIsRequired_));
    return;
  }
  // The check is an HTTP exchange; the main thread must not wait for it.
  auto weak = std::weak_ptr(self_);
  // The queue itself is captured, not this, so the background task touches no member of the states
  // object; only the posted result goes through the weak pointer.
  auto& mainQueue = mainQueue_;
  // The check is copied into the task, so a later setUpdateCheck does not affect a check already
  // running.
  runInBackground_([weak, check = checkIfUpdateIsRequired_, &mainQueue] {
    const bool required = askHub(check);
    mainQueue.post([weak, required] {
      if (auto self = weak.lock()) (*self)->applyUpdateNowState(required);
    });
  });
}

// When an update is required, both update buttons are shown, and
// StatusWindowController::windowWillClose then treats a close as terminating; otherwise the
// unsupported-source text shows with a close button. Both cases show contact support and clear the
// current line.
void StatusWindowStates::applyUpdateNowState(bool updateRequired) {
  enter("setUpdateNowState");
  window_.bringWindowToFront();
  model_.setWindowVisibleValue(true);
  model_.setProgressBarHiddenValue(true);
  if (updateRequired) {
    model_.setUpdateNowButtonHiddenValue(false);
    model_.setUpdateNowButtonTitleValue(text("Update now button message - Update now"));
    model_.setUpdateLaterButtonHiddenValue(false);
    model_.setUpdateLaterButtonTitleValue(text("Update later button message - Update later"));
    model_.setMainStateValue(text("Main state message - update required"));
    model_.setAdditionalInformationValue(text("Additional state message - update required"));
  } else {
    model_.setUpdateNowButtonHiddenValue(true);
    model_.setUpdateLaterButtonHiddenValue(true);
    model_.setCloseButtonHiddenValue(false);
    model_.setCloseButtonTitleValue(text(kCloseTitle));
    model_.setMainStateValue(text(kMainUnsupportedSource));
    model_.setAdditionalInformationValue(text("Additional state message - generic error message"));
  }
  model_.setContactSupportValue(text(kContactSupport));
  model_.setCurrentStateValue({});
}

// ---- generic error events

void StatusWindowStates::postToMain(std::function<void(StatusWindowStates&)> work, int delayMs) {
  // The task does nothing once self_ has been destroyed; a delay of zero or less posts it without
  // waiting.
  auto task = [weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  };
  if (delayMs > 0) {
    mainQueue_.postDelayed(delayMs, std::move(task));
  } else {
    mainQueue_.post(std::move(task));
  }
}

void StatusWindowStates::onUnknowMessageFormat() {
  // An unknown message format, request type or product format each lead to the same update check.
  postToMain([](StatusWindowStates& s) { s.setUpdateNowState(); });
}

void StatusWindowStates::onUnknowRequestType() {
  postToMain([](StatusWindowStates& s) { s.setUpdateNowState(); });
}

void StatusWindowStates::onUnknowProductFormat() {
  postToMain([](StatusWindowStates& s) { s.setUpdateNowState(); });
}

void StatusWindowStates::onUnsupportedRequestSource() {
  postToMain([](StatusWindowStates& s) { s.setUnsupportedRequestSourceError(); });
}

void StatusWindowStates::onGetInfoMessageReceived() {
  postToMain([](StatusWindowStates& s) { s.setGetInfoMessageReceiveState(); });
}

void StatusWindowStates::onSendingDataError() {
  postToMain(
      [](StatusWindowStates& s) {
        LV_LOG_INFO("Sending data error: updating the GUI to the error state...");
        // The validating line is cleared before the error state, 500 ms after the event.
        s.menu_.removeItemFromMenuWithTitle(std::string(kActivityValidating));
        s.setSendingDataErrorState();
      },
      kErrorEventDelayMs);
}

void StatusWindowStates::onFailedValidationError() {
  postToMain(
      [](StatusWindowStates& s) {
        LV_LOG_INFO("Failed validation error: updating the GUI to the error state...");
        // Here the error state is set first and the menu line cleared after, the reverse of
        // onSendingDataError.
        s.setFailedValidationErrorState();
        // The validation has ended: its activity line goes, the idle icon and "Quit" return.
        s.menu_.removeItemFromMenuWithTitle(std::string(kActivityValidating));
      },
      kErrorEventDelayMs);
}

}  // namespace lv
