/*
 * Fetches a Hub message named by a client-action request and hands it, or an error, to the
 * delegate; the constructor wires the installer base and the collaborators the client half uses.
 * Each request builds its utilities from the factory, and every path, including a thrown
 * exception, ends in exactly one delegate alert.
 */
#include "agent/clients/ComService.h"

#include "core/hub/DataRequestService.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

ComService::ComService(ComServiceDelegate* delegate, unsigned ddLogLevel,
                       ComServiceInstaller::Collaborators collaborators, UtilitiesFactory makeUtilities,
                       MainQueue& mainQueue, HelperChannel* helper, BackgroundRunner background)
    : ComServiceInstaller(delegate, ddLogLevel, collaborators),
      delegate_(delegate),
      makeUtilities_(std::move(makeUtilities)),
      mainQueue_(mainQueue),
      background_(std::move(background)),
      helper_(helper),
      paths_(collaborators.paths),
      workspace_(collaborators.workspace) {}

void ComService::executeRetrieveMessageRequest(const nlohmann::json& clientActionRequest) {
  try {
    LV_LOG_INFO("Executing retrieve message request.");
    auto utilities = makeUtilities_();
    const nlohmann::json* data = json::objectMember(clientActionRequest, "request-data");
    // A missing request-data member becomes an empty object rather than ending the request.
    const nlohmann::json requestData = data ? *data : nlohmann::json::object();
    // A null utilities result counts as no message.
    auto message = utilities ? utilities->downloadMessage(requestData) : std::nullopt;
    LV_LOG_INFO("Mesage retrieved from the Hub is: {}", maskCredentials(message.value_or("(null)")));
    // An empty message is treated as a failure, the same as none.
    if (message && !message->empty()) {
      LV_LOG_INFO("Sending retrieved message to Lumivane client.");
      alertMessageRetrieved(*message);
    } else {
      LV_LOG_ERROR("Failed to get message from the Hub.");
      alertRetrieveMessageError();
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while executing retrieve message request. Reason: {} Trace: {}",
                 e.what(), stackTrace());
    alertRetrieveMessageError();
  }
}

void ComService::alertMessageRetrieved(const std::string& message) {
  // With no delegate the alert is dropped.
  if (delegate_) delegate_->onMessageRetrieved(message);
}

void ComService::alertRetrieveMessageError() {
  if (delegate_) delegate_->onRetrieveMessageError();
}

std::optional<std::filesystem::path> ComService::applicationForBundleIdentifier(
    const std::string& bundleId) const {
  return findApplication(bundleId);
}

}  // namespace lv
