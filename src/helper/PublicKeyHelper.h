#pragma once
#include <string>

namespace lv::helper {

// Fetches an institution's signing keys from the central API into the key cache, which
// only root may write, and answers with the first key.
class PublicKeyHelper {
 public:
  // The JSON text of the first key, or "" when there is none. `kid` is not used: the
  // whole document is cached and the agent matches key ids itself.
  static std::string fetchPublicKey(const std::string& institutionId, const std::string& kid);
  // Removes the cache when it cannot be read back (not Base64 once line breaks are gone),
  // so the next lookup fetches it again; a readable cache stays. Whether it is gone.
  static bool removeKeyCache();
};

}  // namespace lv::helper
