/*
 * Reads the JSON bodies that the central API and the Hub send back, turning each one into the
 * single value its caller needs, or nothing. Every reader starts from parseReply. It then walks
 * the wrapper member named for its exchange and checks "result". Where the exchange seals its
 * "response-data", the reader opens it from Base64 AES text with the seed password. JSON is parsed
 * with exceptions turned off, so a failure is logged and returned as nothing rather than thrown.
 * The readers keep no state and can be called in any order.
 */
#include "core/hub/HubReplies.h"

#include "core/config/ConfigKeys.h"
#include "core/config/Utilities.h"
#include "core/crypto/AesCrypto.h"
#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"

namespace lv::hub {
namespace {

using config::kNullText;
using nlohmann::json;

// Logged together with the raw body when a reply does not parse or lacks its expected parts. When
// no body came, it is printed as empty text.
constexpr const char* kNotValidData = "Server upgrade response doesn't contain valid data. {}";

using ::lv::json::member;
using ::lv::json::objectMember;
using ::lv::json::stringMember;
// For log lines: text as it is, other values as JSON, missing as "(null)".
std::string describe(const json* value) {
  // A missing member prints as kNullText, so a failure reply without a code still gives a complete
  // log line.
  if (value == nullptr) return kNullText;
  return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

std::optional<json> parseReply(const std::optional<std::string>& body) {
  if (!body) return std::nullopt;
  // With exceptions off, malformed text gives a discarded value instead of throwing. An empty
  // object "{}" is refused as well, so callers never receive a reply with nothing in it.
  json parsed = json::parse(*body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object() || parsed.empty()) return std::nullopt;
  return parsed;
}

std::optional<std::string> readInstitutionReply(const std::optional<std::string>& body,
                                                const std::string& seedPassword) {
  auto reply = parseReply(body);
  const json* outer = reply ? objectMember(*reply, "institution-response") : nullptr;
  const json* data = outer ? member(*outer, "response-data") : nullptr;
  // Both a string and an object pass this check, but only a string can be decrypted below. An
  // object payload therefore ends at the "Failed to decrypt" branch.
  if (data == nullptr || !(data->is_string() || data->is_object())) {
    LV_LOG_ERROR(kNotValidData, body.value_or(""));
    return std::nullopt;
  }
  LV_LOG_INFO("Server response for the institution information request parsed successfully.");
  auto result = stringMember(*outer, "result");
  // Only a missing result or the exact text "failure" is refused. Any other string, "ok" for
  // example, is read as success.
  if (!result || *result == "failure") {
    LV_LOG_ERROR("Server returned failure response. Code: {} Message: {}", describe(member(*data, "code")),
                 describe(member(*data, "message")));
    return std::nullopt;
  }
  LV_LOG_INFO("Server returned success response message to the institution information request. Decrypting location.");
  auto plain = data->is_string() ? AesCrypto::decryptFromBase64(data->get<std::string>(), seedPassword)
                                 : std::nullopt;
  if (!plain || plain->empty()) {
    LV_LOG_ERROR("Failed to decrypt lumivane URL.");
    return std::nullopt;
  }
  LV_LOG_INFO("Found base URL for the local Hub on the central API. Base URL is: {}", *plain);
  // The decrypted text is itself JSON. Its "lumivane-url" string is the result, and nothing is
  // returned when that string cannot be read from it.
  json institution = json::parse(*plain, nullptr, false);
  auto baseUrl = stringMember(institution, "lumivane-url");
  LV_LOG_INFO("After deserializing success response base URL value is: {}", baseUrl.value_or(kNullText));
  return baseUrl;
}

std::optional<json> readVersioningReply(const std::optional<std::string>& body, const std::string& seedPassword) {
  auto reply = parseReply(body);
  if (!reply) {
    LV_LOG_ERROR(kNotValidData, body.value_or(""));
    return std::nullopt;
  }
  LV_LOG_INFO("Server response for the versioning request parsed successfully.");
  const json* outer = objectMember(*reply, "version-response");
  // When the "version-response" wrapper is absent, the lookups below run against this null value
  // instead, so the same code serves both cases.
  const json none;
  const json& response = outer != nullptr ? *outer : none;
  auto result = stringMember(response, "result");
  const json* data = member(response, "response-data");
  if (!result || *result == "failure") {
    // Nothing is decrypted for a failure.
    LV_LOG_ERROR("Server returned failure response for the versioning request. Code: {} Message: {}",
                 describe(data ? member(*data, "code") : nullptr), describe(data ? member(*data, "message") : nullptr));
    return std::nullopt;
  }
  LV_LOG_INFO("Server returned success response message to the versioning request. Decrypting response data.");
  // Only a string payload is decrypted. An object or missing payload leaves plain empty and falls
  // through to the parse check below.
  auto plain = data != nullptr && data->is_string()
                   ? AesCrypto::decryptFromBase64(data->get<std::string>(), seedPassword)
                   : std::nullopt;
  LV_LOG_INFO("Data after decryption is: '{}'", plain.value_or(""));
  json versioning = plain ? json::parse(*plain, nullptr, false) : json();
  if (versioning.is_discarded() || !versioning.is_object() || versioning.empty()) {
    LV_LOG_ERROR("Failed to decrypt response data string.");
    return std::nullopt;
  }
  LV_LOG_INFO("Decrypted response data string.");
  return versioning;
}

std::optional<json> readKeysDocument(const std::optional<std::string>& body,
                                     const std::optional<std::string>& matchWithKid) {
  auto document = parseReply(body);
  const json* keys = document ? member(*document, "keys") : nullptr;
  if (keys == nullptr || !keys->is_array()) {
    LV_LOG_ERROR("Public Key response doesn't contain valid data. {}", body.value_or(""));
    return std::nullopt;
  }
  LV_LOG_INFO("Server response for the institution public key request parsed successfully.");
  // Only the first key is checked: its "xt#S256" must equal the SHA-256 hash that Utilities
  // computes over an object of just its "crv" and "x". An empty "keys" array skips this step.
  const json* first = keys->empty() ? nullptr : &(*keys)[0];
  if (first != nullptr) {
    auto crv = stringMember(*first, "crv");
    auto x = stringMember(*first, "x");
    auto thumbprint = stringMember(*first, "xt#S256");
    if (!crv || !x || !thumbprint || Utilities::getSHA256Hash(json{{"crv", *crv}, {"x", *x}}) != *thumbprint) {
      LV_LOG_ERROR("Key thumbprint from central API not matched with the key: {}", first->dump());
      return std::nullopt;
    }
  }
  // An empty "keys" array fails here whenever a kid is required, because there is no first key to
  // carry one. Without a kid, such a document is returned as it is.
  if (matchWithKid && !matchWithKid->empty()) {
    auto kid = first != nullptr ? stringMember(*first, "kid") : std::nullopt;
    if (kid != matchWithKid) {
      LV_LOG_ERROR("Kid from central API not matched with request: Central API: {} -- Request: {}",
                   kid.value_or(kNullText), *matchWithKid);
      return std::nullopt;
    }
  }
  return document;
}

std::optional<std::string> readMessageReply(const std::optional<std::string>& body) {
  auto reply = parseReply(body);
  if (!reply) {
    LV_LOG_ERROR("Get message response doesn't contain valid data. {}", body.value_or(""));
    return std::nullopt;
  }
  LV_LOG_INFO("Server response for the get message request parsed successfully.");
  const json* outer = objectMember(*reply, "message-response");
  auto result = outer ? stringMember(*outer, "result") : std::nullopt;
  const json* data = outer ? objectMember(*outer, "response-data") : nullptr;
  // Missing data or a missing result is reported before the result is read. A failure reply
  // without "response-data" is therefore logged as missing data, not as a failure.
  if (data == nullptr || data->empty() || !result) {
    LV_LOG_ERROR("Failed to get data from the get message request.");
    return std::nullopt;
  }
  LV_LOG_INFO("Response data found for get message request.");
  if (*result == "failure") {
    // In this reply a failure's text is under "error-message", not "message" as in the other
    // replies.
    LV_LOG_ERROR("Server returned failure message. Code: {} Message: {}", describe(member(*data, "code")),
                 describe(member(*data, "error-message")));
    return std::nullopt;
  }
  LV_LOG_INFO("Server returned success response.");
  auto message = stringMember(*data, "client-message");
  if (!message || message->empty()) {
    LV_LOG_ERROR("Failed to find client message in get message request.");
    return std::nullopt;
  }
  LV_LOG_INFO("Found client message: {}", *message);
  return message;
}

bool readValidationReply(const std::string& body) {
  // This reader does not go through parseReply and takes a plain string. Any valid JSON, even
  // "{}", goes on to the member checks.
  auto parsed = json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    LV_LOG_ERROR("Failed to parse server response while sending validation data.");
    return false;
  }
  const json* response = objectMember(parsed, "validation-response");
  if (!response) {
    LV_LOG_ERROR("Server returned bad response while sending validation data. Validation response not found.");
    return false;
  }
  auto result = stringMember(*response, "result");
  if (!result) {
    LV_LOG_ERROR("Server returned bad response while sending validation data. Result not found.");
    return false;
  }
  // Unlike the other readers, only the exact result "success" is accepted. Any other value is a
  // failure whose reason is read from "response-data".
  if (*result == "success") {
    LV_LOG_INFO("Successfully validated the session.");
    return true;
  }
  const json* responseData = objectMember(*response, "response-data");
  LV_LOG_ERROR("Failed to validate session. Reason: {}",
               responseData ? stringMember(*responseData, "message").value_or(kNullText) : std::string(kNullText));
  return false;
}

}  // namespace lv::hub
