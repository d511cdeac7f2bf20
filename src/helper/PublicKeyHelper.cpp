#include "helper/PublicKeyHelper.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <system_error>

#include "core/crypto/Base64.h"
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
    auto text = prettyJson(*document);
    if (!text) return {};
    writeKeyCache(utilities().keyCacheFilePath(), base64::encode(*text));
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
