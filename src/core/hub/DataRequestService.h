#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/hub/DataRequestDelegate.h"
#include "core/net/HttpClient.h"
#include "core/models/ValidationModels.h"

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

  // ---- the agent's own downloads (DataRequestDownload.cpp) ----
  // Fetches the file on the calling thread into the user's Downloads folder, under the
  // URL's percent-decoded file name, reporting progress from 10 to 70. A PDF or EPUB is
  // handed on where it lies; any other file is moved to the shared application-support
  // folder through the helper and checked against the bytes received.
  void downloadEbookFromUrl(const std::string& url);
  // Asks the helper to move the file to "/Library/Application Support" under its own name;
  // the destination, or nothing when the name cannot be used there.
  std::optional<std::filesystem::path> moveFile(const std::filesystem::path& path);
  // Ends a running download and refuses new ones: the agent is quitting.
  void cancelDownloads() { cancelDownloads_ = true; }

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
  struct Download;
  // The download's events.
  void connectionDidReceiveResponse(Download& download, long statusCode, std::int64_t expectedLength);
  void connectionDidReceiveData(Download& download, std::string_view bytes);
  void connectionDidFailWithError(Download& download, const std::string& error);
  void connectionDidFinishLoading(Download& download);

  DataRequestDelegate* delegate_;
  unsigned logLevel_;
  UtilitiesFactory makeUtilities_;
  std::atomic<bool> cancelDownloads_{false};
};

// Masks passwords, then user names: every logged text that may hold credentials.
std::string maskCredentials(std::string text);

}  // namespace lv
