#pragma once
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// What the request intake reports to the application delegate. Every operation does
// nothing by default: a delegate that lacks one makes that step a no-op.
class DataRequestDelegate {
 public:
  virtual ~DataRequestDelegate() = default;

  // The signature check over the canonical text. `request` holds the members the check
  // reads ("signature", "sign_kid", "client-action-request"/"institution-id") as the
  // request has them. A delegate that cannot check trusts nothing.
  virtual bool verifySignatureValidity(const nlohmann::json& /*request*/,
                                       const std::string& /*message*/) {
    return false;
  }
  virtual void onSignatureVerificationError() {}

  virtual void onValidationRequestReceived(const nlohmann::json& /*request*/) {}
  virtual void onLaunchRequestReceived(const nlohmann::json& /*request*/,
                                       bool /*fromTrustedSource*/) {}
  virtual void onRetrieveMessageRequestReceived(const nlohmann::json& /*request*/) {}
  virtual void onJamfEnrollMessageRequestReceived(const nlohmann::json& /*request*/) {}

  virtual void onUnknowMessageFormat() {}
  virtual void onUnknowRequestType() {}
  virtual void onUnsupportedRequestSource() {}
  virtual void onGetInfoMessageReceived() {}

  virtual void onSendingDataError() {}
  virtual void onFailedValidationError() {}
  virtual void onValidationSuccess() {}

  virtual void onFileDownloadError() {}
  virtual void onFileDownloadSuccess(const std::string& /*path*/) {}
  virtual void onFileDownloadProgressChanged(float /*progress*/) {}
};

}  // namespace lv
