#pragma once
#include <algorithm>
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

// The cache file's text (Base64, line breaks ignored) read for `institutionId`. The file
// is root's, but its bytes came from the network.
struct Reading {
  enum class State { NotBase64, NotJson, NoEntry, Read };
  State state = State::NotBase64;
  // The institution's first key record, when its document has one that is a dictionary.
  std::optional<nlohmann::json> key;
};
Reading read(std::string text, std::string_view institutionId);

}  // namespace lv::key_cache
