#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "DataRequestDelegate.h"
#include "HttpClient.h"
#include "models/ValidationModels.h"

namespace lv {

// The intake of portal requests: decrypts, parses, has the signature checked and hands
// each request to the handler that owns its action. Keeps nothing between requests.
class Utilities;

class DataRequestService {
 public:
  // The Hub client the exchanges go through; a fresh one per exchange.
  using UtilitiesFactory = std::function<std::unique_ptr<Utilities>()>;

  DataRequestService(DataRequestDelegate* delegate, unsigned ddLogLevel,
                     UtilitiesFactory makeUtilities = {});

  // Runs on the background queue. `request` is the text after the scheme prefix.
  void dataRequestReceived(const std::string& request, bool fromTrustedSource);

  // The validation answer to the portal's return URL; the outcome goes to the delegate.
  void sendValidationData(const models::JsonValidationResponse& data, const nlohmann::json& forRequest);
  void sendSuccessValidationData(const models::JsonValidationResponse& data,
                                 const nlohmann::json& forRequest);
  void sendFailureValidationData(const models::JsonValidationResponse& data,
                                 const nlohmann::json& forRequest);
  std::optional<HttpRequest> prepareValidationData(const models::JsonValidationResponse& data,
                                                   const nlohmann::json& forRequest);

  void alertUnknowMessageFormat();
  void alertUnknowRequestType();
  void alertUnsupportedRequestSource();
  void alertGetInfoMessageReceived();
  void alertSendingDataRequestError();
  void alertFailedValidationError();
  void alertValidationSuccess();
  void alertFileDownloadError();
  void alertFileDownloadSuccess(const std::string& path);
  void alertFileDownloadProgressChanged(float progress);

  DataRequestDelegate* delegate() const { return delegate_; }
  unsigned logLevel() const { return logLevel_; }

 private:
  DataRequestDelegate* delegate_;
  unsigned logLevel_;
  UtilitiesFactory makeUtilities_;
};

// Masks passwords, then user names: every logged text that may hold credentials.
std::string maskCredentials(std::string text);

}  // namespace lv
