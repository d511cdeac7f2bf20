#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "platform/Localization.h"
#include "platform/MainQueue.h"

namespace lv {

// The named states of the status window and the reactions to the generic error events.
// States run on the main thread; the events may be called from any thread.
class StatusWindowStates {
 public:
  // Asks the Hub whether the agent is too old for the request it could not understand.
  using UpdateCheck = std::function<bool()>;
  // Runs a task off the main thread (the background queue, not counted).
  using BackgroundRunner = std::function<void(Task)>;

  // Without a table every text shows as its key.
  StatusWindowStates(StatusWindowModel& model, StatusWindowController& window, StatusMenu& menu,
                     MainQueue& mainQueue, std::shared_ptr<const LocalizationTable> texts);
  // Without a runner the check runs on the calling thread, which then must not be the
  // main thread of a live agent: the check talks to the Hub.
  void setUpdateCheck(UpdateCheck checkIfUpdateIsRequired, BackgroundRunner runInBackground);

  void setCommonRequestReceivedState();
  void setCommonErrorState();

  void setInitialisingState();
  void setLaunchingRequestReceivedState();
  void setLaunchingRequestProcessedState();
  void setLaunchPackageDeployingState();
  void setRetrievingMessageState();
  void setValidationRequestReceivedState();
  void setValidatingSessionState();
  void setSessionValidatedState();
  void setSendingValidationDataState();
  void setValidationDataSentState();
  void setLaunchingLocalAppState();

  void setLaunchRequestErrorState();
  void setValidationErrorState();
  void setFailedValidationErrorState();
  void setSendingDataErrorState();
  void setGetInfoMessageReceiveState();
  void setUnsupportedRequestSourceError();
  void setRetrieveMessageErrorState();
  void setDeployErrorState();
  // Said under an error state when the privileged helper could not be reached.
  void showHelperUnreachable();
  void setDownloadFileErrorState();
  void setLocalLaunchErrorState();

  void setVmwareInstallingOrUpdatingState();
  void setVmwareLaunchingAppState();
  void setVmwareInstalledState();
  void setVmwareLaunchErrorState();
  void setVmwareInstallationError();
  void setNoInstitutionIdFoundErrorState();
  void setParallelsInstallingOrUpdatingState();
  void setParallelsLaunchingAppState();
  void setParallelsInstalledState();
  void setParallelsLaunchErrorState();
  void setParallelsInstallationError();
  void setParallelsNoInstitutionIdFoundErrorState();
  void setWVDClientMSRDInstallingOrUpdatingState();
  void setWVDClientMSRDInstalledState();
  void setWVDClientMSRDLaunchErrorState();
  void setWVDClientMSRDInstallationError();

  void setJamfInstallFromStore();
  void setJamfDeploymentRequestedNoAutoStart();
  void setJamfInstallFromStoreNoAutoStart();
  void setJamfPolicySuccessMsg(const std::string& message);
  void setJamfPolicyError();
  void setJamfError();
  void setJamfLaunchError();
  void setJamfUpdatingDeployment();
  void setJamfWaitingForInstallation();
  void setJamfDeploymentRequested();

  // The text the bundle's table holds for a key; the key itself when it holds none.
  std::string localizedText(std::string_view key) const { return text(key); }

  // The Hub is asked first, off the main thread; the window changes once it answers.
  void setUpdateNowState();

  void onUnknowMessageFormat();
  void onUnknowRequestType();
  void onUnknowProductFormat();
  void onUnsupportedRequestSource();
  void onGetInfoMessageReceived();
  void onSendingDataError();
  void onFailedValidationError();

 private:
  enum class Front { Bring, Leave };
  void enter(std::string_view state);
  std::string text(std::string_view key) const;
  void setMessages(std::string_view main, std::string_view current, std::string_view additional);
  void setCurrentStep(std::string_view current, double progress);
  void setErrorState(std::string_view state, std::string_view main, std::string_view current,
                     std::string_view additional);
  // `contactSupport`: nothing leaves the line as it is, an empty key empties it.
  void setJamfResult(std::string_view state, std::string_view main, std::string_view current,
                     const std::string& additionalText, std::optional<std::string_view> contactSupport,
                     std::string_view closeTitle, Front front);
  void setJamfProgress(std::string_view state, std::string_view main, std::string_view current,
                       std::string_view additional);
  void applyUpdateNowState(bool updateRequired);
  void postToMain(std::function<void(StatusWindowStates&)> work, int delayMs = 0);

  StatusWindowModel& model_;
  StatusWindowController& window_;
  StatusMenu& menu_;
  MainQueue& mainQueue_;
  std::shared_ptr<const LocalizationTable> texts_;
  UpdateCheck checkIfUpdateIsRequired_;
  BackgroundRunner runInBackground_;
  std::shared_ptr<StatusWindowStates*> self_ = std::make_shared<StatusWindowStates*>(this);
};

}  // namespace lv
