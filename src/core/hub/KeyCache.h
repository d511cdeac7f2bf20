#pragma once
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lv::key_cache {

// The signing-key cache holds, per institution, the key document the central API
// published for it: Base64 of {"institutions": {"<institution id>": {"keys": [...]}}}.
// A request is verified only with the keys of the institution it names, and fetching one
// institution's keys never replaces another's.
//
// A cache written before keys were kept per institution holds one bare {"keys": [...]}
// document; nobody can tell whose keys those were, so it answers for no institution and
// is replaced by the first fetch.

// The key document cached for `institutionId`, from the cache's decoded JSON; nothing
// when that institution has none.
std::optional<nlohmann::json> documentFor(const nlohmann::json& cache, std::string_view institutionId);

// The cache's JSON with `document` as the keys of `institutionId`, the other
// institutions' entries kept; `existing` is the decoded JSON of the file, if any.
nlohmann::json withDocument(const std::optional<nlohmann::json>& existing, std::string_view institutionId,
                            const nlohmann::json& document);

}  // namespace lv::key_cache
