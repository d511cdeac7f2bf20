#include "core/hub/KeyCache.h"

#include "core/crypto/Base64.h"

namespace lv::key_cache {

using nlohmann::json;

namespace {
constexpr const char* kInstitutions = "institutions";
}  // namespace

std::optional<json> documentFor(const json& cache, std::string_view institutionId) {
  if (!cache.is_object() || institutionId.empty()) return std::nullopt;
  const auto institutions = cache.find(kInstitutions);
  if (institutions == cache.end() || !institutions->is_object()) return std::nullopt;
  const auto entry = institutions->find(std::string(institutionId));
  if (entry == institutions->end() || !entry->is_object()) return std::nullopt;
  return *entry;
}

json withDocument(const std::optional<json>& existing, std::string_view institutionId, const json& document) {
  json cache = json::object();
  if (existing && existing->is_object()) {
    const auto institutions = existing->find(kInstitutions);
    if (institutions != existing->end() && institutions->is_object()) cache[kInstitutions] = *institutions;
  }
  if (!cache.contains(kInstitutions)) cache[kInstitutions] = json::object();
  cache[kInstitutions][std::string(institutionId)] = document;
  return cache;
}

Reading read(std::string text, std::string_view institutionId) {
  std::erase(text, '\n');
  Reading reading;
  const auto bytes = base64::decodeStrict(text);
  if (!bytes) return reading;
  const json cache = json::parse(*bytes, nullptr, false);
  if (cache.is_discarded()) {
    reading.state = Reading::State::NotJson;
    return reading;
  }
  const auto document = documentFor(cache, institutionId);
  if (!document) {
    reading.state = Reading::State::NoEntry;
    return reading;
  }
  reading.state = Reading::State::Read;
  const auto keys = document->find("keys");
  if (keys == document->end() || !keys->is_array() || keys->empty() || !(*keys)[0].is_object()) return reading;
  reading.key = (*keys)[0];
  return reading;
}

}  // namespace lv::key_cache
