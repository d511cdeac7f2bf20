#pragma once
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv::hub {

// Readers of what the Hub and the central API answer. Each takes the reply body as it came
// off the wire (nothing when there was none), logs what it finds the way the exchange
// always has, and never throws; sealed parts are opened with `seedPassword`.

// A reply body that is a non-empty JSON object, or nothing.
std::optional<nlohmann::json> parseReply(const std::optional<std::string>& body);

// The Hub's base URL ("lumivane-url") in the central API's institution reply.
std::optional<std::string> readInstitutionReply(const std::optional<std::string>& body,
                                                const std::string& seedPassword);

// The versioning document in the Hub's versioning reply: a non-empty dictionary.
std::optional<nlohmann::json> readVersioningReply(const std::optional<std::string>& body,
                                                  const std::string& seedPassword);

// The central API's keys document, once its first key matches its thumbprint and, when
// `matchWithKid` is given and not empty, carries that key id.
std::optional<nlohmann::json> readKeysDocument(const std::optional<std::string>& body,
                                               const std::optional<std::string>& matchWithKid);

// The "client-message" of the Hub's reply to a message request.
std::optional<std::string> readMessageReply(const std::optional<std::string>& body);

// Whether the Hub's reply to the validation answer says "success".
bool readValidationReply(const std::string& body);

}  // namespace lv::hub
