// The portal request as the agent receives it: Base64 text of an encrypted JSON document,
// decrypted, parsed, logged through the masks, written in canonical form and classified.
// Plaintext goes through the same steps directly, and through a seal/open round trip.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "core/crypto/AesCrypto.h"
#include "core/wire/JsonSerialiser.h"
#include "core/wire/PortalRequest.h"
#include "core/config/Utilities.h"

namespace {

using lv::JsonSerialiser;
using nlohmann::json;

void checkCanonical(const json& value) {
  const auto ascii = JsonSerialiser::getJsonString(value);
  const auto utf8 = JsonSerialiser::getDataFromDictionary(value);
  LV_FUZZ_CHECK(ascii.has_value() == utf8.has_value());
  if (!ascii) return;
  for (unsigned char c : *ascii) LV_FUZZ_CHECK(c < 0x80);
  // Both forms read back as the value they were written from.
  LV_FUZZ_CHECK(json::parse(*ascii) == value);
  LV_FUZZ_CHECK(json::parse(*utf8) == value);
}

// The intake's light reading gives what the JSON library gives.
void checkIntakeReading(const std::string& plaintext, const std::optional<json>& document) {
  const auto read = lv::PortalRequest::read(plaintext);
  LV_FUZZ_CHECK(read.has_value() == document.has_value());
  if (!document) return;
  LV_FUZZ_CHECK(read->description() == document->dump());
  LV_FUZZ_CHECK(read->canonicalText() == JsonSerialiser::getJsonString(document->at("client-action-request")));
  LV_FUZZ_CHECK(read->document() == *document);
}

// What the request service does with a decrypted request.
void handlePlaintext(const std::string& plaintext) {
  (void)lv::Utilities::hideUsername(lv::Utilities::hidePassword(plaintext));
  const auto document = JsonSerialiser::getJsonRequest(plaintext);
  checkIntakeReading(plaintext, document);
  if (!document) return;
  LV_FUZZ_CHECK(document->is_object());
  (void)lv::Utilities::hideUsername(lv::Utilities::hidePassword(document->dump()));
  const auto& request = document->at("client-action-request");
  LV_FUZZ_CHECK(request.is_object());
  checkCanonical(request);
  checkCanonical(*document);
  (void)JsonSerialiser::getRequestType(*document);
}

// Any JSON, accepted as a request or not, through the canonical writer and the classifier.
void handleAnyJson(std::string_view text) {
  json value = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return;
  (void)JsonSerialiser::getRequestType(value);
  if (value.is_object()) checkCanonical(value);
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const std::string password = lv::AesCrypto::seedPassword();

  if (auto plaintext = lv::AesCrypto::decryptFromBase64(input, password)) handlePlaintext(*plaintext);
  handlePlaintext(input);
  handleAnyJson(input);

  // The envelope opens what it sealed.
  const auto sealed = lv::AesCrypto::encryptToBase64(input, password);
  LV_FUZZ_CHECK(sealed.has_value());
  const auto opened = lv::AesCrypto::decryptFromBase64(*sealed, password);
  LV_FUZZ_CHECK(opened.has_value() && *opened == input);
  return 0;
}
