#include "core/hub/KeyCache.h"

#include <algorithm>

#include "core/crypto/Base64.h"

namespace lv::hub {

KeyCacheReading readKeyCache(std::string text) {
  std::erase(text, '\n');
  KeyCacheReading reading;
  const auto bytes = base64::decodeStrict(text);
  if (!bytes) return reading;
  const auto document = nlohmann::json::parse(*bytes, nullptr, false);
  if (document.is_discarded()) {
    reading.state = KeyCacheReading::State::NotJson;
    return reading;
  }
  reading.state = KeyCacheReading::State::Read;
  if (!document.is_object()) return reading;
  const auto keys = document.find("keys");
  if (keys == document.end() || !keys->is_array() || keys->empty() || !(*keys)[0].is_object()) return reading;
  reading.key = (*keys)[0];
  return reading;
}

}  // namespace lv::hub
