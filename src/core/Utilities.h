#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "HelperChannel.h"
#include "platform/Paths.h"

namespace lv {

// The configuration store and Hub client shared by the agent, the helper and the updater.
// Configuration half: UtilitiesConfig.cpp; masks, Base64 and thumbprint: LogMasks.cpp.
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
  // Strict standard Base64; nothing on any character outside the alphabet.
  static std::optional<std::string> getDataFromBase64String(std::string_view text);
  // Base64 of the SHA-256 of the compact, key-sorted JSON text of `dictionary`.
  static std::string getSHA256Hash(const nlohmann::json& dictionary);
  // Whether version `a` is at least `greaterThan`.
  static bool isVersion(std::optional<std::string_view> a,
                        std::optional<std::string_view> greaterThan);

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
