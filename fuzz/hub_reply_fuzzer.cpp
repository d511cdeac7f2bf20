// What the Hub and the central API answer: the institution reply (the Hub's base URL),
// the versioning reply, the keys document, the message reply and the reply to the
// validation answer. The input is the reply body. Parts the Hub seals are written in the
// input in the clear, as {"$sealed": <text or JSON>}: the harness seals them with the seed
// password before the readers see the body, so that the fuzzer reaches what is inside.
// A top-level "$kid" names the key id the keys document must carry.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/crypto/AesCrypto.h"
#include "core/hub/HubReplies.h"

namespace {

using nlohmann::json;

const std::vector<std::string> kWords = {
    "institution-response", "version-response", "message-response", "validation-response", "response-data",
    "result", "success", "failure", "code", "message", "error-message", "client-message", "lumivane-url",
    "keys", "crv", "x", "xt#S256", "kid", "Ed25519", "$sealed", "$kid", "app-manager-mac", "minimum-version",
    "https://hub.example/", "tessarinehub://"};

// Every {"$sealed": value} becomes the sealed text of the value (text as it is, anything
// else as JSON).
void seal(json& value, const std::string& password) {
  if (value.is_object()) {
    const auto it = value.find("$sealed");
    if (it != value.end() && value.size() == 1) {
      const std::string plain = it->is_string() ? it->get<std::string>()
                                                : it->dump(-1, ' ', false, json::error_handler_t::ignore);
      const auto sealed = lv::AesCrypto::encryptToBase64(plain, password);
      LV_FUZZ_CHECK(sealed.has_value());
      value = *sealed;
      return;
    }
  }
  if (value.is_object() || value.is_array())
    for (auto& child : value) seal(child, password);
}

void readAll(const std::string& body, const std::optional<std::string>& kid, const std::string& password) {
  if (const auto baseUrl = lv::hub::readInstitutionReply(body, password)) (void)baseUrl->size();
  if (const auto versioning = lv::hub::readVersioningReply(body, password)) {
    LV_FUZZ_CHECK(versioning->is_object() && !versioning->empty());
  }
  if (const auto keys = lv::hub::readKeysDocument(body, kid)) {
    LV_FUZZ_CHECK(keys->is_object() && keys->at("keys").is_array());
  }
  if (const auto message = lv::hub::readMessageReply(body)) LV_FUZZ_CHECK(!message->empty());
  (void)lv::hub::readValidationReply(body);
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string password = lv::AesCrypto::seedPassword();
  const std::string input(reinterpret_cast<const char*>(data), size);
  // The body exactly as it came, for the readers' own parsing.
  readAll(input, std::nullopt, password);
  (void)lv::hub::parseReply(std::nullopt);

  json document = json::parse(input, nullptr, false);
  if (document.is_discarded()) return 0;
  std::optional<std::string> kid;
  if (document.is_object()) {
    if (const auto it = document.find("$kid"); it != document.end() && it->is_string()) kid = it->get<std::string>();
  }
  seal(document, password);
  readAll(document.dump(-1, ' ', false, json::error_handler_t::ignore), kid, password);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutateJson(input, s, kWords);
  });
}
