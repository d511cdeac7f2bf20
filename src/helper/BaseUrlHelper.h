#pragma once
#include <optional>
#include <string>

namespace lv::helper {

// Looks up the Hub of an institution at the central API and stores it in the admin
// configuration, which the agent cannot write itself.
class BaseUrlHelper {
 public:
  static std::optional<std::string> fetchBaseUrl(const std::string& institutionId);
  // Sets "BaseUrl" in the "environment" section; whether the file was written.
  static bool saveBaseUrl(const std::string& baseUrl);
};

}  // namespace lv::helper
