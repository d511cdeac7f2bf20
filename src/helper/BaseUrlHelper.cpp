#include "helper/BaseUrlHelper.h"

#include <exception>
#include <iostream>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "helper/ConfigHelper.h"
#include "platform/PropertyList.h"

namespace lv::helper {
namespace {

// Inside the helper there is no helper to ask: its own attempt to store the base URL
// writes nothing, which is why saveBaseUrl does it here.
Utilities& utilities() {
  static Utilities instance(Paths::fromEnvironment(), nullptr);
  return instance;
}

}  // namespace

std::optional<std::string> BaseUrlHelper::fetchBaseUrl(const std::string& institutionId) {
  try {
    auto baseUrl = utilities().fetchBaseUrlFromCentralApiAndSave(institutionId);
    // The %s is printed as it stands; the tool has always printed this line so.
    std::cout << "Base Url Helper Returned %s " << baseUrl.value_or("N/A") << std::endl;
    saveBaseUrl(baseUrl.value_or(""));
    return baseUrl;
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while fetching the base URL. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return std::nullopt;
  }
}

bool BaseUrlHelper::saveBaseUrl(const std::string& baseUrl) {
  try {
    auto contents = plist::readFile(ConfigHelper::adminConfigurationFilePath());
    if (contents && !contents->is_object()) {
      LV_LOG_ERROR("Admin configuration file cannot be read as a dictionary; left unchanged.");
      return false;
    }
    if (!contents || contents->empty() || !contents->contains("environment") ||
        !(*contents)["environment"].is_object()) {
      ConfigHelper::reportMissingSection();
      return false;
    }
    (*contents)["environment"]["BaseUrl"] = baseUrl;
    return ConfigHelper::writeAdminConfig(*contents);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while saving the base URL. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return false;
  }
}

}  // namespace lv::helper
