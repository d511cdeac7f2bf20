#pragma once
#include <string>

#include "DataRequestDelegate.h"

namespace lv {

// The intake of portal requests: decrypts, parses, has the signature checked and hands
// each request to the handler that owns its action. Keeps nothing between requests.
class DataRequestService {
 public:
  DataRequestService(DataRequestDelegate* delegate, unsigned ddLogLevel);

  // Runs on the background queue. `request` is the text after the scheme prefix.
  void dataRequestReceived(const std::string& request, bool fromTrustedSource);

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
};

// Masks passwords, then user names: every logged text that may hold credentials.
std::string maskCredentials(const std::string& text);

}  // namespace lv
