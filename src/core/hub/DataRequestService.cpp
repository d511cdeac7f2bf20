/*
 * Takes encrypted client requests, checks them and routes them to the delegate, and posts
 * validation results back to the Hub. An incoming request is decrypted from base64 with the seed
 * password and read as a portal request. The delegate then checks its signature over the canonical
 * text, and only after that is its document dispatched by request type. Sending a result builds an
 * HTTP request to the original request's return URL from the response's JSON bytes. The alert
 * helpers forward to the delegate only when one is set.
 */
#include "core/hub/DataRequestService.h"

#include "core/crypto/AesCrypto.h"
#include "core/hub/HubReplies.h"
#include "core/wire/JsonAccess.h"
#include "core/wire/JsonSerialiser.h"
#include "core/wire/PortalRequest.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"

namespace lv {

// Every log of decrypted or serialised request text goes through this, so credentials are hidden
// before they reach the log.
std::string maskCredentials(std::string text) {
  return Utilities::hideCredentials(std::move(text));
}

DataRequestService::DataRequestService(DataRequestDelegate* delegate, unsigned ddLogLevel,
                                       UtilitiesFactory makeUtilities)
    : delegate_(delegate), logLevel_(ddLogLevel), makeUtilities_(std::move(makeUtilities)) {}

void DataRequestService::dataRequestReceived(const std::string& request, bool fromTrustedSource) {
  try {
    LV_LOG_INFO("Started processing data request");
    auto plaintext = AesCrypto::decryptFromBase64(request, AesCrypto::seedPassword());
    if (!plaintext) {
      LV_LOG_ERROR("Unable to decrypt client request");
      alertUnknowMessageFormat();
      return;
    }
    LV_LOG_INFO("Decrypted request is: {}", maskCredentials(*plaintext));

    // Text that decrypts but cannot be read as a portal request is reported the same way as a
    // failed decryption: as an unknown message format.
    auto read = PortalRequest::read(*plaintext);
    if (!read) {
      LV_LOG_ERROR("Unable to form JSON request");
      alertUnknowMessageFormat();
      return;
    }
    LV_LOG_INFO("{}", maskCredentials(read->description("Serialized JSON request is: ")));

    // The check reads the signature members only; the handlers' dictionary is built for a
    // request that passed.
    auto canonical = read->canonicalText();
    // A missing canonical text or a missing delegate fails the same way as a bad signature. The
    // delegate's default check returns false, so a delegate must override it before any request
    // gets through.
    if (!canonical || delegate_ == nullptr ||
        !delegate_->verifySignatureValidity(read->signatureMembers(), *canonical)) {
      LV_LOG_INFO("Signature Verification Failed");
      if (delegate_) delegate_->onSignatureVerificationError();
      return;
    }
    // The full document is built only after the signature has passed, and each handler below
    // receives this one copy.
    const nlohmann::json document = read->document();

    using Type = JsonSerialiser::RequestType;
    // fromTrustedSource does not narrow launch or enroll requests. It only turns away validate,
    // retrieveMessage and getLaunchInfo, which are served only when the flag is false.
    switch (JsonSerialiser::getRequestType(document)) {
      case Type::validate:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Validation request triggered by unsupported source");
        } else {
          LV_LOG_INFO("Sending validation request from service");
          delegate_->onValidationRequestReceived(document);
        }
        break;
      case Type::applicationLaunch:
        LV_LOG_INFO("Sending launch request from service");
        delegate_->onLaunchRequestReceived(document, fromTrustedSource);
        break;
      // Multi-launch goes to the same delegate call as a single launch, with the same document and
      // flag.
      case Type::multiLaunch:
        LV_LOG_INFO("Sending multi-launch request from service");
        delegate_->onLaunchRequestReceived(document, fromTrustedSource);
        break;
      case Type::retrieveMessage:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Retrieve message request triggered by unsupported source");
        } else {
          LV_LOG_INFO("Sending retrieve message request from service.");
          delegate_->onRetrieveMessageRequestReceived(document);
        }
        break;
      case Type::jamfEnroll:
        LV_LOG_INFO("Sending jamf enroll message request from service.");
        delegate_->onJamfEnrollMessageRequestReceived(document);
        break;
      case Type::getLaunchInfo:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Get launch info request triggered by unsupported source");
        } else {
          alertGetInfoMessageReceived();
          LV_LOG_INFO("Received get launch info message request");
        }
        break;
      case Type::unknown:
      default:
        LV_LOG_ERROR("Unknown client data request");
        alertUnknowRequestType();
        break;
    }
  } catch (const std::exception& e) {
    // Any std::exception raised along the way is logged with a stack trace and reported as an
    // unknown message format, so the caller never sees it.
    LV_LOG_ERROR("Exception caught while processing data request. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    alertUnknowMessageFormat();
  }
}

namespace {

// Returns the "request-data" object nested under "client-action-request", or a static empty object
// when either is not found. Callers can therefore look up members without null checks. The
// reference stays valid because the fallback is static.
const nlohmann::json& requestData(const nlohmann::json& request) {
  static const nlohmann::json empty = nlohmann::json::object();
  const nlohmann::json* proper = json::objectMember(request, "client-action-request");
  const nlohmann::json* data = proper ? json::objectMember(*proper, "request-data") : nullptr;
  return data ? *data : empty;
}

}  // namespace

void DataRequestService::sendValidationData(const models::JsonValidationResponse& data,
                                            const nlohmann::json& forRequest) {
  try {
    // Only a client action response whose result is exactly "success" takes the success path. A
    // missing response or any other result, such as "failure", sends the failure form.
    if (data.clientActionResponse && data.clientActionResponse->result == "success")
      sendSuccessValidationData(data, forRequest);
    else
      sendFailureValidationData(data, forRequest);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Failed to send validation data to the hub. Reason: {}", e.what());
  }
}

// Both send paths share this. Each failure (no return URL, no serialised bytes, no utilities or no
// prepared request) is logged and yields nothing, which the callers turn into a sending-data
// alert.
std::optional<HttpRequest> DataRequestService::prepareValidationData(
    const models::JsonValidationResponse& data, const nlohmann::json& forRequest) {
  auto returnUrl = json::stringMember(requestData(forRequest), "return-url");
  if (!returnUrl) {
    LV_LOG_ERROR("Bad validation request. Return URL not found.");
    return std::nullopt;
  }
  LV_LOG_INFO("Return URL is: {}", *returnUrl);
  auto bytes = data.toJsonBytes();
  if (!bytes) {
    LV_LOG_ERROR("Failed to serialize validation request.");
    return std::nullopt;
  }
  auto utilities = makeUtilities_ ? makeUtilities_() : nullptr;
  auto request = utilities ? utilities->prepareRequest(*bytes, *returnUrl) : std::nullopt;
  if (!request) LV_LOG_ERROR("Failed to produce request data.");
  return request;
}

void DataRequestService::sendSuccessValidationData(const models::JsonValidationResponse& data,
                                                   const nlohmann::json& forRequest) {
  try {
    auto request = prepareValidationData(data, forRequest);
    if (!request) {
      LV_LOG_ERROR("Failed to create url request for sending validation data.");
      alertSendingDataRequestError();
      return;
    }
    LV_LOG_INFO("Executing HTTP request...");
    std::optional<std::string> error;
    auto reply = makeUtilities_()->fetchDataWithRequest(*request, error);
    LV_LOG_INFO("Executed HTTP request.");
    // The send counts as failed when an error was set or no reply came back, even if the other
    // condition looks fine.
    if (error || !reply) {
      LV_LOG_ERROR("Failed to send validation data to the hub.");
      alertSendingDataRequestError();
      return;
    }
    LV_LOG_INFO("Received server data: {}", Utilities::hidePassword(*reply));
    // Only here is the Hub's reply judged: readValidationReply decides between the success and the
    // failed-validation alerts.
    if (hub::readValidationReply(*reply))
      alertValidationSuccess();
    else
      alertFailedValidationError();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while sending validation data: {}", e.what());
  }
}

void DataRequestService::sendFailureValidationData(const models::JsonValidationResponse& data,
                                                   const nlohmann::json& forRequest) {
  try {
    auto request = prepareValidationData(data, forRequest);
    if (!request) {
      LV_LOG_ERROR("Failed to create url request for sending validation error message.");
      alertSendingDataRequestError();
      return;
    }
    LV_LOG_INFO("Executing HTTP request, sending validation error...");
    std::optional<std::string> error;
    auto reply = makeUtilities_()->fetchDataWithRequest(*request, error);
    LV_LOG_INFO("Executed HTTP request, sending validation error.");
    // The window already shows the validation error; the Hub's reply is not read.
    if (error || !reply) {
      LV_LOG_ERROR("Failed to send validation error data to the hub.");
      alertSendingDataRequestError();
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while sending validation error data. Error: {}", e.what());
    // Unlike the success path, an exception here also alerts the delegate with a sending-data
    // error.
    alertSendingDataRequestError();
  }
}

// Each alert below checks the delegate first, so the service can run without one and its events
// are then dropped.
void DataRequestService::alertUnknowMessageFormat() {
  if (delegate_) delegate_->onUnknowMessageFormat();
}
void DataRequestService::alertUnknowRequestType() {
  if (delegate_) delegate_->onUnknowRequestType();
}
void DataRequestService::alertUnsupportedRequestSource() {
  if (delegate_) delegate_->onUnsupportedRequestSource();
}
void DataRequestService::alertGetInfoMessageReceived() {
  if (delegate_) delegate_->onGetInfoMessageReceived();
}
void DataRequestService::alertSendingDataRequestError() {
  if (delegate_) delegate_->onSendingDataError();
}
void DataRequestService::alertFailedValidationError() {
  if (delegate_) delegate_->onFailedValidationError();
}
void DataRequestService::alertValidationSuccess() {
  if (delegate_) delegate_->onValidationSuccess();
}
void DataRequestService::alertFileDownloadError() {
  if (delegate_) delegate_->onFileDownloadError();
}
void DataRequestService::alertFileDownloadSuccess(const std::string& path) {
  if (delegate_) delegate_->onFileDownloadSuccess(path);
}
void DataRequestService::alertFileDownloadProgressChanged(float progress) {
  if (delegate_) delegate_->onFileDownloadProgressChanged(progress);
}

}  // namespace lv
