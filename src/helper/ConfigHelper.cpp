#include "helper/ConfigHelper.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/config/ConfigKeys.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace lv::helper {
namespace {

using config::kEnvironment;
using config::kFlags;
using config::kCentralApi;
using config::kUseNewOsArchOptions;

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kNotADictionary = "Key not found or is not of type [String: Any].";

const Utilities& utilities() {
  static const Utilities instance(Paths::fromEnvironment(), nullptr);
  return instance;
}

bool isNumber(const json& value) { return value.is_number() || value.is_boolean(); }

// Whether the regular file at `path` holds exactly `bytes`; read no further than needed.
bool fileHolds(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) != bytes.size() || ec)
    return false;
  std::ifstream in(path, std::ios::binary);
  std::string held(bytes.size(), '\0');
  return in.read(held.data(), static_cast<std::streamsize>(held.size())) && held == bytes;
}

}  // namespace

// Serialises as XML and replaces the file; prints the outcome as the tool always has.
// A file that already holds exactly these bytes is left as it is: every admin read of the
// agent comes here, and rewriting and syncing an unchanged file cost most of a validation.
bool ConfigHelper::writeAdminConfig(const json& contents) {
  const fs::path path = ConfigHelper::adminConfigurationFilePath();
  std::string error;
  const auto xml = plist::toXml(contents);
  if (!xml) {
    error = "the dictionary cannot be written as a property list";
  } else if (fileHolds(path, *xml)) {
    LV_LOG_DEBUG("Admin configuration file is up to date; not rewritten.");
    return true;
  } else {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    // Through a temporary file: a reader never sees half a file.
    if (!replaceFileAtomically(path, *xml, 0644)) error = std::strerror(errno);
  }
  if (!error.empty()) {
    std::cout << "Error writing plist file: " << error << std::endl;
    return false;
  }
  std::cout << "Plist file successfully written to: " << utilities().paths().systemPath(path)
            << std::endl;
  return true;
}

void ConfigHelper::reportMissingSection() { std::cout << kNotADictionary << std::endl; }

fs::path ConfigHelper::adminConfigurationFilePath() {
  return utilities().adminConfigurationFilePath();
}

std::string ConfigHelper::centralApiDefault() {
  return lv::setting("LUMIVANE_CENTRAL_API_URL", LV_CENTRAL_API_URL);
}

std::int64_t ConfigHelper::createAdminConfig() {
  try {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(adminConfigurationFilePath(), ec))) {
      std::cout << "Admin Config file already exists, privilige tool will return" << std::endl;
      updateAdminConfig();
      return 1;
    }
    // Integers, not booleans: the agent reads every value as text ("0"/"1").
    json contents = {
        {"behavior",
         {{"disable-pre-deploy", 0},
          {"disable-update-checks", 0},
          {"ignore-wvd", 0},
          {"show-initialization-splash", 1}}},
        {kEnvironment,
         {{"BaseUrl", ""}, {kCentralApi, centralApiDefault()}, {"institution-id", ""}}},
        {kFlags, {{"svoros", 0}, {"svoruo", 0}, {kUseNewOsArchOptions, 0}}},
    };
    return writeAdminConfig(contents) ? 1 : 0;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while creating the admin configuration. Reason: {} Trace: {}",
                 e.what(), stackTrace());
    return 0;
  }
}

bool ConfigHelper::updateAdminConfig() {
  try {
    auto contents = plist::readFile(adminConfigurationFilePath());
    if (!contents || !contents->is_object()) {
      // Whatever is there stays as it is; nothing of it can be kept if rewritten.
      LV_LOG_ERROR("Admin configuration file cannot be read as a dictionary; left unchanged.");
      return false;
    }
    auto environment = contents->find(kEnvironment);
    if (environment != contents->end() && environment->is_object()) {
      auto central = environment->find(kCentralApi);
      if (central == environment->end() || !central->is_string()) {
        LV_LOG_INFO("CentralApi not found, writing");
        (*environment)[kCentralApi] = centralApiDefault();
      }
    }
    auto flags = contents->find(kFlags);
    if (flags != contents->end() && flags->is_object()) {
      auto option = flags->find(kUseNewOsArchOptions);
      if (option == flags->end() || !isNumber(*option)) (*flags)[kUseNewOsArchOptions] = 0;
    } else {
      reportMissingSection();
    }
    // A binary file becomes XML; a file already in this XML form stays untouched.
    return writeAdminConfig(*contents);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while upgrading the admin configuration. Reason: {} Trace: {}",
                 e.what(), stackTrace());
    return false;
  }
}

}  // namespace lv::helper
