#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv::hub {

// What the signing-key cache file holds: Base64 (line breaks ignored) of the central API's
// keys document. The file is root's, but its bytes came from the network.
struct KeyCacheReading {
  enum class State { NotBase64, NotJson, Read };
  State state = State::NotBase64;
  // The first key record, when the document was read and has one that is a dictionary.
  std::optional<nlohmann::json> key;
};

KeyCacheReading readKeyCache(std::string text);

}  // namespace lv::hub
