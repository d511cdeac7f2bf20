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
};

}  // namespace lv::helper
