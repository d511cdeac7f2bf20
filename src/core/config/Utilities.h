#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/helper/HelperChannel.h"
#include "core/net/HttpClient.h"
#include "platform/Paths.h"

namespace lv {

// The configuration store and Hub client shared by the agent, the helper and the updater.
// Configuration half: UtilitiesConfig.cpp; masks, Base64 and thumbprint: LogMasks.cpp;
// Hub half: UtilitiesHub.cpp.
//
// Files are read again on every use; nothing is cached. Writes to the machine-wide admin
// file go through the privileged helper. No operation throws.
class Utilities {
 public:
  // `helper` may be null: no helper connected (inside the helper itself, or a tool).
  // Runs the migration of the files of earlier releases.
  Utilities(std::shared_ptr<const Paths> paths, HelperChannel* helper);

  // The per-user file of the current console user; nothing when nobody is at the console.
  static std::optional<std::filesystem::path> getUserConfigurationFilePath(const Paths& paths);

  // Reading. Values come back as text: booleans "1"/"0", numbers their digits.
  std::optional<std::string> readFromUserConfigurationFile(const std::string& key);
  // Dotted key path; a missing value is the text "(null)"; nothing when no file opens.
  std::optional<std::string> readFromAdminConfigurationFile(const std::string& keyPath);
  std::optional<std::string> readFromAdminConfigurationFile(const std::string& section,
                                                            const std::string& forProperty);
  // The whole file as a dictionary (creating the user file when missing), or nothing.
  std::optional<nlohmann::json> openUserConfigurationFile(const std::filesystem::path& path);
  std::optional<nlohmann::json> openAdminConfigurationFile(const std::filesystem::path& path);

  // Writing. An absent value removes the key.
  bool writeToUserConfigurationFile(const std::string& key,
                                    const std::optional<std::string>& withValue);
  bool writeToAdminConfigurationFile(const std::string& section, const std::string& withProperty,
                                     const std::string& withValue);
  bool removeBaseUrlFromUserConfig();

  // Masks for log text that may carry credentials.
  static std::string hidePassword(std::string_view text);
  static std::string hideUsername(std::string_view text);
  // hidePassword, then hideUsername.
  static std::string hideCredentials(std::string text);
  // Strict standard Base64; nothing on any character outside the alphabet.
  static std::optional<std::string> getDataFromBase64String(std::string_view text);
  // Base64 of the SHA-256 of the compact, key-sorted JSON text of `dictionary`.
  static std::string getSHA256Hash(const nlohmann::json& dictionary);
  // Whether version `a` is at least `greaterThan`.
  static bool isVersion(std::optional<std::string_view> a,
                        std::optional<std::string_view> greaterThan);

  // ---- Hub half (UtilitiesHub.cpp): central API, versioning, signing keys, messages ----
  // Bodies are encrypted with seedPassword() and sent as the form "message=<escaped Base64>".
  std::optional<HttpRequest> prepareRequest(std::string_view jsonBody, const std::string& toRequestLocation);
  // Blocks until the exchange ends (60 s at most). Nothing, with `error` set, on a transport
  // failure; `error` is set too for an answer outside 200 to 299, whose body is still
  // returned. `statusCode` receives the HTTP status for the callers that look at it.
  std::optional<std::string> fetchDataWithRequest(const HttpRequest& request, std::optional<std::string>& error,
                                                  long* statusCode = nullptr);
  std::optional<std::string> fetchBaseUrlFromCentralApiAndSave(const std::string& institutionId);
  // privileged: the lookup runs in the helper ("base_url"); otherwise in this process.
  std::optional<std::string> getBaseUrlFromCentralApi(const std::string& institutionId, bool privileged);
  std::optional<nlohmann::json> getVersioningData(const std::string& baseUrl, const std::string& forInstitution);
  // With one refresh of a stored base URL that stopped answering; lookups via the helper.
  std::optional<nlohmann::json> getVersioningResponseForInstitution(const std::string& institutionId);
  // The same with lookups in this process (updater, update check).
  std::optional<nlohmann::json> getVersioningResponseForInstitutionForUpdater(const std::string& institutionId);
  // A key record from the key cache, or fetched through the helper when forced or unusable.
  std::optional<nlohmann::json> getPublicKeyForInstitution(const std::string& institutionId, bool forceUpdate,
                                                           const std::optional<std::string>& matchWithKid);
  // The keys document, after the thumbprint and key-id checks of its first record.
  std::optional<nlohmann::json> fetchPublicKeyForInstitutionFromApi(const std::string& institutionId,
                                                                    const std::optional<std::string>& matchWithKid);
  bool checkIfUpdateIsRequired();
  // The "client-message" of a queued portal message; `request` holds "message-id", "request-url".
  std::optional<std::string> downloadMessage(const nlohmann::json& request);
  std::filesystem::path keyCacheFilePath() const;
  // ---- end of the Hub half ----

  const std::string& seedPassword() const { return seedPassword_; }
  const std::filesystem::path& sharedConfigurationFilePath() const { return sharedConfigurationFilePath_; }
  const std::filesystem::path& adminConfigurationFilePath() const { return adminConfigurationFilePath_; }
  const std::filesystem::path& managedAdminConfigurationFilePath() const { return managedAdminConfigurationFilePath_; }
  const std::optional<std::filesystem::path>& userConfigurationFilePath() const { return userConfigurationFilePath_; }
  const Paths& paths() const { return *paths_; }
  HelperChannel* helper() const { return helper_; }

 private:
  void migrateLegacyFiles();
  bool writeUserFile(const nlohmann::json& contents);
  std::optional<nlohmann::json> openUserFileOrLog(const char* failureLine);

  std::shared_ptr<const Paths> paths_;
  HelperChannel* helper_;
  std::string seedPassword_;
  std::filesystem::path sharedConfigurationFilePath_;
  std::filesystem::path adminConfigurationFilePath_;
  std::filesystem::path managedAdminConfigurationFilePath_;
  std::optional<std::filesystem::path> userConfigurationFilePath_;
  std::optional<std::filesystem::path> legacyUserConfigurationFilePath_;
};

}  // namespace lv
