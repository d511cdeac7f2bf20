/*
 * Reads and writes the per-institution map inside the signing-key cache's decoded JSON. File
 * access and Base64 are left to callers.
 */
#include "core/hub/KeyCache.h"

namespace lv::key_cache {

using nlohmann::json;

namespace {
constexpr const char* kInstitutions = "institutions";
}  // namespace

std::optional<json> documentFor(const json& cache, std::string_view institutionId) {
  // An empty institution id never matches. A legacy bare {"keys": [...]} cache has no
  // "institutions" member, so it gives nothing as well.
  if (!cache.is_object() || institutionId.empty()) return std::nullopt;
  const auto institutions = cache.find(kInstitutions);
  if (institutions == cache.end() || !institutions->is_object()) return std::nullopt;
  const auto entry = institutions->find(std::string(institutionId));
  if (entry == institutions->end() || !entry->is_object()) return std::nullopt;
  return *entry;
}

json withDocument(const std::optional<json>& existing, std::string_view institutionId, const json& document) {
  // The result starts from a fresh object and copies over only "institutions". Any other top-level
  // member, such as a legacy "keys", is dropped.
  json cache = json::object();
  if (existing && existing->is_object()) {
    const auto institutions = existing->find(kInstitutions);
    if (institutions != existing->end() && institutions->is_object()) cache[kInstitutions] = *institutions;
  }
  if (!cache.contains(kInstitutions)) cache[kInstitutions] = json::object();
  cache[kInstitutions][std::string(institutionId)] = document;
  return cache;
}

}  // namespace lv::key_cache
