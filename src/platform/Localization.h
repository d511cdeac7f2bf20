#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace lv {

// An Apple ".strings" table: "key" = "text"; with comments and escapes.
class LocalizationTable {
 public:
  static std::optional<LocalizationTable> load(const std::filesystem::path& file);
  static std::optional<LocalizationTable> parse(const std::string& contents);
  // The text for the key; a key without text shows as the key.
  std::string text(const std::string& key) const;
  bool has(const std::string& key) const;
  const std::map<std::string, std::string>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string> entries_;
};

}  // namespace lv
