#include "helper/PublicKeyHelper.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <system_error>

#include "core/crypto/Base64.h"
#include "core/hub/KeyCache.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "platform/AtomicFile.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

Utilities& utilities() {
  static Utilities instance(Paths::fromEnvironment(), nullptr);
  return instance;
}

std::optional<std::string> prettyJson(const json& value) {
  try {
    return value.dump(2);
  } catch (const json::exception&) {
    std::cout << "Something is wrong while converting dictionary to JSON data." << std::endl;
    return std::nullopt;
  }
}

// The decoded JSON of the cache as it stands; nothing when it is missing or unreadable.
std::optional<json> currentCache(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::erase(text, '\n');
  const auto bytes = base64::decodeStrict(text);
  if (!bytes) return std::nullopt;
  json cache = json::parse(*bytes, nullptr, false);
  if (cache.is_discarded()) return std::nullopt;
  return cache;
}

// Replaces the cache through a temporary file; a failed write leaves the old cache.
void writeKeyCache(const fs::path& path, const std::string& text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (!replaceFileAtomically(path, text, 0644)) LV_LOG_ERROR("Could not write the key cache {}", path.string());
}

}  // namespace

std::string PublicKeyHelper::fetchPublicKey(const std::string& institutionId, const std::string&) {
  try {
    auto document = utilities().fetchPublicKeyForInstitutionFromApi(institutionId, std::string());
    LV_LOG_INFO("Public Key Retrieved {}", document ? document->dump() : std::string("N/A"));
    if (!document) return {};
    // Stored as this institution's keys; the others' stay as they are.
    const auto path = utilities().keyCacheFilePath();
    // Two fetches at once (two agents) must not drop each other's institution.
    static std::mutex cacheWrite;
    std::lock_guard lock(cacheWrite);
    auto text = prettyJson(key_cache::withDocument(currentCache(path), institutionId, *document));
    if (!text) return {};
    writeKeyCache(path, base64::encode(*text));
    auto keys = document->find("keys");
    if (keys == document->end() || !keys->is_array() || keys->empty()) return {};
    return prettyJson(keys->front()).value_or("");
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while fetching the public key. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return {};
  }
}

}  // namespace lv::helper
