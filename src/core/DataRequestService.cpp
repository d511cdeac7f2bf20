/*
 * Takes one encrypted portal request and decrypts it from Base64 with the seed password. It then
 * parses the result as a bounded JSON document and has the delegate verify the signature against
 * the ASCII canonical text of "client-action-request". After that it dispatches by action to one
 * delegate callback. Each failure ends in a delegate alert or a log line and a return, and any
 * exception is logged with a stack trace and reported as an unknown message format.
 */
#include "DataRequestService.h"

#include "AesCrypto.h"
#include "JsonSerialiser.h"
#include "Log.h"
#include "StackTrace.h"
#include "Utilities.h"

namespace lv {

// Passwords are masked first and user names second, on every text that is logged.
std::string maskCredentials(const std::string& text) {
  return Utilities::hideUsername(Utilities::hidePassword(text));
}

DataRequestService::DataRequestService(DataRequestDelegate* delegate, unsigned ddLogLevel)
    : delegate_(delegate), logLevel_(ddLogLevel) {}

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

    // getJsonRequest has already required a "client-action-request" object and message-format
    // "1.0" or "1.1".
    auto document = JsonSerialiser::getJsonRequest(*plaintext);
    if (!document) {
      LV_LOG_ERROR("Unable to form JSON request");
      alertUnknowMessageFormat();
      return;
    }
    LV_LOG_INFO("{}", maskCredentials("Serialized JSON request is: " + document->dump()));

    // at() cannot throw here, because parsing guaranteed that member exists. A null delegate also
    // counts as a failed verification, so nothing is dispatched without a delegate.
    auto canonical = JsonSerialiser::getJsonString(document->at("client-action-request"));
    if (!canonical || delegate_ == nullptr ||
        !delegate_->verifySignatureValidity(*document, *canonical)) {
      LV_LOG_INFO("Signature Verification Failed");
      if (delegate_) delegate_->onSignatureVerificationError();
      return;
    }

    using Type = JsonSerialiser::RequestType;
    switch (JsonSerialiser::getRequestType(*document)) {
      // validate, retrieveMessage and getLaunchInfo go on only when fromTrustedSource is false.
      // When it is true they are reported as an unsupported source.
      case Type::validate:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Validation request triggered by unsupported source");
        } else {
          LV_LOG_INFO("Sending validation request from service");
          delegate_->onValidationRequestReceived(*document);
        }
        break;
      // Launch and multi-launch both go to onLaunchRequestReceived with the source flag passed
      // through, and neither checks the source here.
      case Type::applicationLaunch:
        LV_LOG_INFO("Sending launch request from service");
        delegate_->onLaunchRequestReceived(*document, fromTrustedSource);
        break;
      case Type::multiLaunch:
        LV_LOG_INFO("Sending multi-launch request from service");
        delegate_->onLaunchRequestReceived(*document, fromTrustedSource);
        break;
      case Type::retrieveMessage:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Retrieve message request triggered by unsupported source");
        } else {
          LV_LOG_INFO("Sending retrieve message request from service.");
          delegate_->onRetrieveMessageRequestReceived(*document);
        }
        break;
      case Type::jamfEnroll:
        LV_LOG_INFO("Sending jamf enroll message request from service.");
        delegate_->onJamfEnrollMessageRequestReceived(*document);
        break;
      case Type::getLaunchInfo:
        if (fromTrustedSource) {
          alertUnsupportedRequestSource();
          LV_LOG_ERROR("Get launch info request triggered by unsupported source");
        } else {
          // getLaunchInfo reaches the delegate only as a notice; the document is not passed on.
          alertGetInfoMessageReceived();
          LV_LOG_INFO("Received get launch info message request");
        }
        break;
      // Also covers a document whose action is missing, is not a string, or has an unlisted name.
      case Type::unknown:
      default:
        LV_LOG_ERROR("Unknown client data request");
        alertUnknowRequestType();
        break;
    }
  } catch (const std::exception& e) {
    // Any std::exception from decryption, parsing or a delegate callback ends here.
    LV_LOG_ERROR("Exception caught while processing data request. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    alertUnknowMessageFormat();
  }
}

// Each alert forwards to the delegate only when one was given and does nothing otherwise.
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
