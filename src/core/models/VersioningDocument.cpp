/*
 * Reads fields from the Hub's versioning JSON: productEntry picks one product's dictionary, and
 * the other three functions read strings out of that entry. Whether a member counts as missing is
 * left to json::objectMember and json::stringMember.
 */
#include "core/models/VersioningDocument.h"

#include "core/wire/JsonAccess.h"

namespace lv::versioning {

const nlohmann::json* productEntry(const nlohmann::json& document, const std::string& product) {
  return json::objectMember(document, product.c_str());
}

std::optional<std::string> minimumVersion(const nlohmann::json& entry) {
  return json::stringMember(entry, "minimum-version");
}

std::optional<std::string> installationType(const nlohmann::json& entry) {
  return json::stringMember(entry, "installation-type");
}

std::optional<std::string> installerUrl(const nlohmann::json& entry) {
  const nlohmann::json* urls = json::objectMember(entry, "download-urls");
  // When objectMember finds no "download-urls" dictionary, no URL is returned; of its keys, only
  // "x64" is read.
  return urls ? json::stringMember(*urls, "x64") : std::nullopt;
}

}  // namespace lv::versioning
