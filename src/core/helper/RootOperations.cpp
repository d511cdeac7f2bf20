/*
 * Builds and recognises the command documents sent to the root helper. Each builder makes a JSON
 * object whose "command" member is an operation name and whose other members are string
 * parameters. isOperationDocument accepts text only when it parses as such an object and names a
 * listed operation. Both lists are function-local statics, built once on first use and shared by
 * every caller.
 */
#include "core/helper/RootOperations.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "core/config/ConfigKeys.h"

namespace lv::root_operations {
namespace {

using nlohmann::json;

// An indent of 2 gives the indented JSON form that every command document shares.
std::string document(json members) { return members.dump(2); }

}  // namespace

const std::vector<AdminProperty>& writableAdminProperties() {
  // The agent stores the Hub it found and the central API's built-in address; nothing else
  // of the admin file is the agent's to change.
  static const std::vector<AdminProperty> properties = {
      {config::kEnvironment, config::kBaseUrl},
      {config::kEnvironment, config::kCentralApi},
  };
  return properties;
}

const std::vector<std::string_view>& names() {
  // kJobState is not in this list, so a document naming it fails isOperationDocument.
  static const std::vector<std::string_view> all = {
      kCreateAdminConfig, kWriteAdminProperty, kBaseUrl,       kPublicKey,         kRemoveKeyCache,
      kMoveDownload,      kOsMarketingName,    kJamfVersion,   kJamfCheckConnection, kJamfPolicy,
      kJamfRecon,         kTpcDownload,        kExternalDownload, kInstallLicensedDmg};
  return all;
}

bool isOperationDocument(std::string_view text) {
  // Parses without exceptions. Malformed text yields a discarded value, which is not an object, so
  // the function returns false.
  const json parsed = json::parse(text, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto command = parsed.find("command");
  if (command == parsed.end() || !command->is_string()) return false;
  const auto& name = command->get_ref<const std::string&>();
  // The match is exact and case-sensitive against the names list; the other members are not looked
  // at here.
  return std::ranges::find(names(), std::string_view(name)) != names().end();
}

std::string writeAdminProperty(const std::string& section, const std::string& key, const std::string& value) {
  return document({{"command", kWriteAdminProperty}, {"section", section}, {"key", key}, {"value", value}});
}

std::string removeKeyCache() { return document({{"command", kRemoveKeyCache}}); }

std::string moveDownload(const std::filesystem::path& source) {
  return document({{"command", kMoveDownload}, {"source", source.string()}});
}

std::string osMarketingName() { return document({{"command", kOsMarketingName}}); }
std::string jamfVersion() { return document({{"command", kJamfVersion}}); }
std::string jamfCheckConnection() { return document({{"command", kJamfCheckConnection}}); }

}  // namespace lv::root_operations
