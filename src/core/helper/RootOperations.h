#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lv::root_operations {

// Everything a client may ask of the root helper is one of these named operations, sent
// as a command document (a JSON object whose "command" names the operation and whose
// other members are its parameters, all strings). The helper checks every parameter and
// carries the operation out with an argument vector; it runs no command line a client
// wrote, and refuses any other request.
//
//   create_admin_config                        create or upgrade the admin file
//   write_admin_property section key value     one property of the admin file, through
//                                              the defaults tool (-string value)
//   base_url institution-id                    the Hub's base URL from the central API
//   public_key institution-id kid              the institution's signing keys
//   remove_key_cache                           remove the unreadable signing-key cache
//   move_download source                       move a file of the sender's Downloads
//                                              folder into "/Library/Application Support"
//   os_marketing_name                          the system's marketing name (fixed pipeline)
//   jamf_version                               "jamf version"
//   jamf_check_connection                      "jamf checkjssconnection -retry 3"
//   jamf_policy policyID userName              "jamf policy -id <digits> -username <name>"
//   jamf_recon                                 "jamf recon"
//   tpc_download fileUrl bundleId statusFile   remote-desktop client download
//   external_download fileUrl appName statusFile
//   install_licensed_dmg statusFile appName
inline constexpr const char* kCreateAdminConfig = "create_admin_config";
inline constexpr const char* kWriteAdminProperty = "write_admin_property";
inline constexpr const char* kBaseUrl = "base_url";
inline constexpr const char* kPublicKey = "public_key";
inline constexpr const char* kRemoveKeyCache = "remove_key_cache";
inline constexpr const char* kMoveDownload = "move_download";
inline constexpr const char* kOsMarketingName = "os_marketing_name";
inline constexpr const char* kJamfVersion = "jamf_version";
inline constexpr const char* kJamfCheckConnection = "jamf_check_connection";
inline constexpr const char* kJamfPolicy = "jamf_policy";
inline constexpr const char* kJamfRecon = "jamf_recon";
inline constexpr const char* kTpcDownload = "tpc_download";
inline constexpr const char* kExternalDownload = "external_download";
inline constexpr const char* kInstallLicensedDmg = "install_licensed_dmg";
inline constexpr const char* kJobState = "job_state";

// The properties of the admin file a client may write, as "section", "key" pairs.
struct AdminProperty {
  std::string_view section, key;
};
const std::vector<AdminProperty>& writableAdminProperties();

// Every operation name, in the order above.
const std::vector<std::string_view>& names();
// Whether `text` is a command document naming one of the operations (its parameters are
// the helper's to judge).
bool isOperationDocument(std::string_view text);

// The documents the agent sends, written as indented JSON like every command document.
std::string writeAdminProperty(const std::string& section, const std::string& key, const std::string& value);
std::string removeKeyCache();
std::string moveDownload(const std::filesystem::path& source);
std::string osMarketingName();
std::string jamfVersion();
std::string jamfCheckConnection();

}  // namespace lv::root_operations
