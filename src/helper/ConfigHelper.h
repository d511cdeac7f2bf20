#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace lv::helper {

// Creates and upgrades the machine-wide admin configuration, which only root may write.
class ConfigHelper {
 public:
  // 1 when the file exists afterwards (created, or already there and upgraded), 0 when
  // writing it failed.
  static std::int64_t createAdminConfig();
  // Adds what later releases expect to a file an earlier release wrote; never changes a
  // value that is present with the right type. Whether the file was written.
  static bool updateAdminConfig();

  static std::filesystem::path adminConfigurationFilePath();
  // Replaces the admin file with `contents` as XML and prints the outcome.
  static bool writeAdminConfig(const nlohmann::json& contents);
  // Printed when a file lacks the section an operation needs.
  static void reportMissingSection();
  // The central API address an admin file starts with.
  static std::string centralApiDefault();
};

}  // namespace lv::helper
