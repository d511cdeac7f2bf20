// The validation exchange as the agent carries it: institution bookkeeping, handing the
// request to the validation service and showing the outcome.
#include <regex>

#include "agent/AppDelegate.h"
#include "core/config/ConfigKeys.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {
namespace {

// Scheme, host and port of a URL; path, query and user information are dropped.
std::optional<std::string> baseUrlOf(const std::string& url) {
  static const std::regex pattern(R"(^([A-Za-z][A-Za-z0-9+.-]*)://(?:[^/?#@]*@)?(\[[^\]]*\]|[^/?#:]*)(?::([0-9]*))?)");
  std::smatch m;
  if (!std::regex_search(url, m, pattern) || m[2].length() == 0) return std::nullopt;
  std::string base = m[1].str() + "://" + m[2].str();
  if (m[3].matched && m[3].length() > 0) base += ":" + m[3].str();
  return base;
}

}  // namespace

// Both state changes are queued with delays of 50 and 200 ms, so the received state comes before
// the validating state. The checks and the service call then run in the background.
void AppDelegate::onValidationRequestReceived(const nlohmann::json& request) {
  executor_.executeInBackground(
      [this, request] {
        onMainAfter(50, [](AppDelegate& self) { self.states_->setValidationRequestReceivedState(); });
        onMainAfter(200, [](AppDelegate& self) { self.states_->setValidatingSessionState(); });

        // A missing institution id or return URL shows the error state and returns before anything
        // is saved or sent to the validation service.
        const nlohmann::json* proper = json::objectMember(request, "client-action-request");
        auto institutionId = proper ? json::stringMember(*proper, "institution-id") : std::nullopt;
        if (!institutionId) {
          LV_LOG_INFO("Failed to find institution id in validation request.");
          onMain([](AppDelegate& self) { self.states_->setValidationErrorState(); });
          return;
        }
        LV_LOG_INFO("Institution id received in validation is: {}", *institutionId);
        const nlohmann::json* data = proper ? json::objectMember(*proper, "request-data") : nullptr;
        auto returnUrl = data ? json::stringMember(*data, "return-url") : std::nullopt;
        if (!returnUrl) {
          LV_LOG_INFO("Failed to find return url in validation request.");
          onMain([](AppDelegate& self) { self.states_->setValidationErrorState(); });
          return;
        }
        LV_LOG_INFO("Return URL for the validation is: {}", *returnUrl);
        LV_LOG_INFO("Started processing validation request...");

        // Only a changed institution id enables the portal menu option and resets the cached
        // versioning response to an empty object.
        if (saveInstitutionIdToAdminConfigurationFile(*institutionId, *returnUrl)) {
          onMain([](AppDelegate& self) { self.menu_->enablePortalOption(); });
          LV_LOG_INFO("Insitution id has been changed. Invalidate cached versioning response.");
          setVersioningResponse(nlohmann::json::object());
        }
        // Runs whether or not the id changed, and also after a failed save, with the whole
        // original request.
        context_.validationService->validateSessionForRequest(request);
        LV_LOG_INFO("Finished processing validation request.");
      },
      false);
}

// Returns true only when the stored id differed and both writes completed. An equal id returns
// false with nothing written. Any exception is logged with a stack trace and reported as false.
bool AppDelegate::saveInstitutionIdToAdminConfigurationFile(const std::string& institutionId,
                                                            const std::string& withReturnUrl) {
  try {
    // The comparison and the id write use the user configuration file, while the base URL goes to
    // the admin file under the environment section.
    if (utilityTools_->readFromUserConfigurationFile(config::kInstitutionId) == institutionId) {
      LV_LOG_INFO("Institution ID is not changed in configuration file.");
      return false;
    }
    LV_LOG_INFO("Changing institution ID in configuration file.");
    utilityTools_->writeToUserConfigurationFile(config::kInstitutionId, institutionId);
    // A return URL without scheme and host stores it as it came; the versioning flow
    // replaces a base URL that does not answer.
    const std::string baseUrl = baseUrlOf(withReturnUrl).value_or(withReturnUrl);
    utilityTools_->writeToAdminConfigurationFile(config::kEnvironment, config::kBaseUrl, baseUrl);
    return true;
  } catch (const std::exception& e) {
    LV_LOG_ERROR(
        "Exception caught while saving Institution ID and base URL. Institution ID is not changed in "
        "configuration file. Reason: {} Trace: {}",
        e.what(), stackTrace());
    return false;
  }
}

void AppDelegate::onGatheredValidationData(const models::JsonValidationResponse& data,
                                           const nlohmann::json& forRequest) {
  executor_.executeInBackground(
      [this, data, forRequest] {
        LV_LOG_INFO("Sending gathered validation data to the Lumivane Hub...");
        // Both states use the same 500 ms delay. The response is logged with the username hidden
        // before it is sent on to the request service.
        onMainAfter(500, [](AppDelegate& self) { self.states_->setSessionValidatedState(); });
        onMainAfter(500, [](AppDelegate& self) { self.states_->setSendingValidationDataState(); });
        LV_LOG_INFO("Returned validation response is: {}", Utilities::hideUsername(data.toJsonText()));
        context_.dataRequestService->sendValidationData(data, forRequest);
      },
      false);
}

void AppDelegate::onValidationError(const models::JsonValidationResponse& data,
                                    const nlohmann::json& forRequest) {
  executor_.executeInBackground(
      [this, data, forRequest] {
        LV_LOG_INFO("Validation error: updating the GUI to the error state...");
        // The error state is shown, yet the validation data is still sent on, as in the success
        // path.
        onMainAfter(500, [](AppDelegate& self) { self.states_->setValidationErrorState(); });
        context_.dataRequestService->sendValidationData(data, forRequest);
      },
      false);
}

void AppDelegate::onValidationSuccess() {
  LV_LOG_INFO("Called sending service.");
  // Scheduled at 500 ms, before the 1000 ms hide, so the sent state shows briefly before the
  // window goes.
  onMainAfter(500, [](AppDelegate& self) { self.states_->setValidationDataSentState(); });
  // The activity line goes with the window: cleared at once, it could come before the
  // delayed states of a quick validation set it, and would then stay.
  onMainAfter(1000, [](AppDelegate& self) {
    self.window_->hideWindowWithoutDelay();
    self.menu_->removeItemFromMenuWithTitle(std::string(kActivityValidating));
  });
}

// Both errors go straight to states_ on the calling thread.
void AppDelegate::onFailedValidationError() { states_->onFailedValidationError(); }

void AppDelegate::onSendingDataError() { states_->onSendingDataError(); }

}  // namespace lv
