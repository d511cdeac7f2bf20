#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lv {

// Turns a decrypted portal request into a dictionary, classifies it by its action and
// writes the canonical text the portal signs. Stateless; safe from any thread.
class JsonSerialiser {
 public:
  JsonSerialiser() = delete;

  // The "action" of a request's "client-action-request".
  enum class RequestType : int {
    unknown = 0,
    validate = 1,
    applicationLaunch = 2,
    multiLaunch = 3,
    retrieveMessage = 4,
    jamfEnroll = 5,
    getLaunchInfo = 6,
  };

  // Documents nested deeper than this are refused: the request is outside input and
  // every later walk over it is recursive.
  static constexpr std::size_t kMaxNesting = 512;

  // Takes the whole request document; anything it cannot classify is unknown.
  static RequestType getRequestType(const nlohmann::json& request);

  // The top-level object of a decrypted request, or nothing when the bytes are not a JSON
  // object whose "client-action-request" object carries an accepted "message-format".
  static std::optional<nlohmann::json> getJsonRequest(std::string_view data);

  // Compact, key-sorted text with every non-ASCII UTF-16 unit written as \uXXXX; what the
  // portal signs. Nothing when the value is not an object or holds text that is not UTF-8.
  static std::optional<std::string> getJsonString(const nlohmann::json& dictionary);

  // The same text without the ASCII escaping: UTF-8 bytes.
  static std::optional<std::string> getDataFromDictionary(const nlohmann::json& dictionary);
};

}  // namespace lv
