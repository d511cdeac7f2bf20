// The URL intake and the reactions to what the request service reports.
#include "agent/AppDelegate.h"

#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/wire/PortalUrl.h"

namespace lv {
// Wraps the namespace-level function of the same name. The lv:: qualification makes the call reach
// that free function and not recurse into this member.
std::string AppDelegate::trimTessarineProtocolPrefix(const std::string& text) {
  return lv::trimTessarineProtocolPrefix(text);
}

void AppDelegate::handleURLEvent(const std::string& url) {
  LV_LOG_INFO("Request Client received message: {}", url);
  // The queue is counted before this URL's job is queued, so only earlier work counts. For
  // example, 0 pending leaves the window alone, while 1 or more brings it to the front.
  const int pending = executor_.numberOfOperationsInQueue();
  LV_LOG_INFO("number of operations in queue: {}", pending);
  // A request that arrives while another is in progress is shown at once.
  if (pending >= 1) window_->bringWindowToFront();
  executor_.executeInBackground(
      [this, url] {
        context_.dataRequestService->dataRequestReceived(trimTessarineProtocolPrefix(url), false);
      },
      true);
}

bool AppDelegate::verifySignatureValidity(const nlohmann::json& request, const std::string& message) {
  return signatureTrust_.verifySignatureValidity(request, message);
}

void AppDelegate::onSignatureVerificationError() {
  executor_.executeInBackground(
      [this] {
        LV_LOG_INFO("Signature verification error: updating the GUI to the error state...");
        // The error state is applied on the main thread 500 ms later, scheduled from the
        // background job.
        onMainAfter(500, [](AppDelegate& self) { self.states_->setValidationErrorState(); });
      },
      false);
}

void AppDelegate::onRetrieveMessageRequestReceived(const nlohmann::json& request) {
  LV_LOG_INFO("Retrieve message request is received.");
  // Both states are set in this order within one main-thread task.
  onMain([](AppDelegate& self) {
    self.states_->setLaunchingRequestReceivedState();
    self.states_->setRetrievingMessageState();
  });
  // When objectMember finds no such object, an empty JSON object is sent instead, so the service
  // call still happens.
  const nlohmann::json* proper = json::objectMember(request, "client-action-request");
  nlohmann::json clientActionRequest = proper ? *proper : nlohmann::json::object();
  executor_.executeInBackground(
      [this, clientActionRequest] { context_.comService->executeRetrieveMessageRequest(clientActionRequest); },
      false);
}

void AppDelegate::onMessageRetrieved(const std::string& message) {
  executor_.executeInBackground(
      [this, message] {
        // Retrieved messages re-enter the request service with true, where a URL event passes
        // false.
        context_.dataRequestService->dataRequestReceived(trimTessarineProtocolPrefix(message), true);
      },
      false);
}

void AppDelegate::onRetrieveMessageError() {
  onMain([](AppDelegate& self) { self.states_->setRetrieveMessageErrorState(); });
}

// Only logs; the request is not used.
void AppDelegate::onJamfEnrollMessageRequestReceived(const nlohmann::json& /*request*/) {
  LV_LOG_INFO("Jamf enroll message request is received.");
}

// These four hand over to states_ directly on the calling thread, without going through onMain.
void AppDelegate::onUnknowMessageFormat() { states_->onUnknowMessageFormat(); }

void AppDelegate::onUnknowRequestType() { states_->onUnknowRequestType(); }

void AppDelegate::onUnsupportedRequestSource() { states_->onUnsupportedRequestSource(); }

void AppDelegate::onGetInfoMessageReceived() { states_->onGetInfoMessageReceived(); }

}  // namespace lv
