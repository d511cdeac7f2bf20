#pragma once
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lv {

// The agent's trust in portal requests: one cached institution key, refreshed when a
// request names another key or a signature does not verify. Runs on the background
// queue only, so the cache needs no lock.
class SignatureTrust {
 public:
  // (institution id, force, key id or nothing) -> key record or nothing.
  using KeyFetcher = std::function<std::optional<nlohmann::json>(
      const std::string& institutionId, bool force, const std::optional<std::string>& kid)>;

  explicit SignatureTrust(KeyFetcher fetcher);

  // At most three key fetches per check: an empty cache, a key-id mismatch, a failed
  // verification.
  bool verifySignatureValidity(const nlohmann::json& request, const std::string& message);
  bool verifySignatures(const nlohmann::json& request, const std::string& message,
                        const nlohmann::json& publicKey) const;
  std::optional<nlohmann::json> getPublicKey(const std::string& institutionId, bool force,
                                             const std::optional<std::string>& matchWithKid);

  const nlohmann::json& publicKey() const { return publicKey_; }
  // The startup prefetch fills the cache.
  void setPublicKey(nlohmann::json key) { publicKey_ = std::move(key); }

 private:
  KeyFetcher fetcher_;
  nlohmann::json publicKey_ = nlohmann::json::object();
};

}  // namespace lv
