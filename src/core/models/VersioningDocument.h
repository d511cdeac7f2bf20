#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv::versioning {

// The Hub's versioning document: one dictionary per product ("app-manager-mac" for the
// agent, one per remote-desktop client), each with "minimum-version", "installation-type"
// and "download-urls"/"x64". A member of another type counts as missing.

inline constexpr char kAgentProduct[] = "app-manager-mac";

// The product's entry; nothing when it is missing or not a dictionary.
const nlohmann::json* productEntry(const nlohmann::json& document, const std::string& product);
std::optional<std::string> minimumVersion(const nlohmann::json& entry);
std::optional<std::string> installationType(const nlohmann::json& entry);
// "download-urls"/"x64".
std::optional<std::string> installerUrl(const nlohmann::json& entry);

}  // namespace lv::versioning
