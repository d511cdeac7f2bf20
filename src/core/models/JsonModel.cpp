#include "core/models/JsonModelImpl.h"

#include "core/log/Log.h"

namespace lv::models::detail {

std::optional<std::string> dumpStrict(const nlohmann::json& json) {
  try {
    return json.dump();
  } catch (const std::exception& e) {
    // Only a text that is not valid UTF-8 gets here.
    LV_LOG_DEBUG("Model serialisation failed. Reason: {}", e.what());
    return std::nullopt;
  }
}

std::string dumpLenient(const nlohmann::json& json) {
  try {
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    LV_LOG_DEBUG("Model serialisation for logging failed. Reason: {}", e.what());
    return {};
  }
}

}  // namespace lv::models::detail
