#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// Property lists map to JSON values: dict -> object, array -> array, string -> string,
// integer -> integer, real -> float, boolean -> boolean, date -> string (ISO 8601),
// data -> {"$data": "<base64>"}.
namespace plist {

// Reads XML or binary. Nothing when the file is missing or cannot be parsed.
std::optional<nlohmann::json> readFile(const std::filesystem::path& path);
std::optional<nlohmann::json> parse(const std::string& bytes);
// XML form.
std::optional<std::string> toXml(const nlohmann::json& value);
// Writes XML atomically (temporary file in the same folder + rename). False on failure.
bool writeFileAtomically(const std::filesystem::path& path, const nlohmann::json& value);
bool setPermissions(const std::filesystem::path& path, unsigned mode);

}  // namespace plist
}  // namespace lv
