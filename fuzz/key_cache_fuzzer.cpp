// The signing-key cache: Base64 of the central API's keys documents, one per institution,
// written by the helper and read by the agent before every signature check. The input is
// the file's text, read for one institution; structure-aware mutation changes the JSON
// inside the Base64.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/crypto/Base64.h"
#include "core/hub/KeyCache.h"

namespace {

constexpr char kInstitution[] = "inst-1";
const std::vector<std::string> kWords = {"institutions", "inst-1", "inst-2", "keys", "kid", "crv", "x", "xt#S256", "Ed25519", "kty", "OKP", "use", "sig"};

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto reading = lv::key_cache::read(text, kInstitution);
  using State = lv::key_cache::Reading::State;
  // No institution has an empty id.
  LV_FUZZ_CHECK(lv::key_cache::read(text, "").state != State::Read);
  if (reading.key) LV_FUZZ_CHECK(reading.state == State::Read && reading.key->is_object());
  // What was read, written again as the helper writes it, reads back the same.
  if (reading.state == State::Read) {
    std::string plain = text;
    std::erase(plain, '\n');
    const auto bytes = lv::base64::decodeStrict(plain);
    LV_FUZZ_CHECK(bytes.has_value());
    const auto again = lv::key_cache::read(lv::base64::encode(*bytes), kInstitution);
    LV_FUZZ_CHECK(again.state == State::Read && again.key == reading.key);
    // Another institution's keys added beside them change nothing for this one.
    const auto cache = nlohmann::json::parse(*bytes);
    const auto other = lv::key_cache::withDocument(cache, "inst-2", {{"keys", nlohmann::json::array()}});
    const auto beside = lv::key_cache::read(lv::base64::encode(other.dump()), kInstitution);
    LV_FUZZ_CHECK(beside.state == State::Read && beside.key == reading.key);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    std::string text = input;
    std::erase(text, '\n');
    const auto json = lv::base64::decodeStrict(text);
    if (!json) return std::optional<std::string>();
    const auto changed = lv::fuzz::mutateJson(*json, s, kWords);
    return changed ? std::optional<std::string>(lv::base64::encode(*changed)) : std::nullopt;
  });
}
