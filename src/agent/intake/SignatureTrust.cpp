/*
 * Checks a portal request's signature against one cached institution key. A fresh key is fetched
 * through the injected fetcher when the cache is empty, when the request's sign_kid differs from
 * the cached kid, or when verification with the current key fails. verifySignatureValidity drives
 * that order and replaces the cache whenever a fetch returns a key. verifySignatures does the
 * single check against one key.
 */
#include "agent/intake/SignatureTrust.h"

#include <cstdio>

#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/crypto/SignatureVerification.h"

namespace lv {
namespace {

using json::stringMember;

void consoleLine(const std::optional<std::string>& kid) {
  // Writes a key id to standard error, or (null) when there is none.
  std::fprintf(stderr, "Sign Kid: %s\n", kid ? kid->c_str() : "(null)");
}

}  // namespace

SignatureTrust::SignatureTrust(KeyFetcher fetcher) : fetcher_(std::move(fetcher)) {}

std::optional<nlohmann::json> SignatureTrust::getPublicKey(
    const std::string& institutionId, bool force, const std::optional<std::string>& matchWithKid) {
  if (!fetcher_) return std::nullopt;
  auto key = fetcher_(institutionId, force, matchWithKid);
  // Anything that is not a non-empty object is rejected like a failed fetch, so these fetches
  // never put an empty or scalar key in the cache.
  if (key && (!key->is_object() || key->empty())) return std::nullopt;
  return key;
}

bool SignatureTrust::verifySignatureValidity(const nlohmann::json& request,
                                             const std::string& message) {
  const nlohmann::json& proper =
      request.is_object() && request.contains("client-action-request")
          ? request["client-action-request"]
          : nlohmann::json::object();
  // The institution id sits under client-action-request. A request without it fetches with an
  // empty id.
  const std::string institutionId = stringMember(proper, "institution-id").value_or("");

  if (publicKey_.empty()) {
    auto key = getPublicKey(institutionId, false, std::nullopt);
    if (!key) return false;
    publicKey_ = std::move(*key);
  }

  auto signKid = stringMember(request, "sign_kid");
  auto cachedKid = stringMember(publicKey_, "kid");
  consoleLine(signKid);
  consoleLine(cachedKid);
  // Without both ids the request is rejected before any signature check or further fetch.
  if (!cachedKid || !signKid) return false;

  if (*signKid != *cachedKid) {
    LV_LOG_INFO("Kid not matched, fetching updated public key");
    auto key = getPublicKey(institutionId, true, signKid);
    if (!key) return false;
    publicKey_ = std::move(*key);
  }

  // A matching kid can still fail to verify, so one forced fetch without a kid follows before
  // giving up.
  if (verifySignatures(request, message, publicKey_)) return true;

  LV_LOG_INFO("Initial Signature Verification Failed, fetching new key from central API");
  auto key = getPublicKey(institutionId, true, std::nullopt);
  if (!key) return false;
  publicKey_ = std::move(*key);
  return verifySignatures(request, message, publicKey_);
}

bool SignatureTrust::verifySignatures(const nlohmann::json& request, const std::string& message,
                                      const nlohmann::json& publicKey) const {
  nlohmann::json keyDictionary = nlohmann::json::object();
  // Only the x and crv members form the key passed on. xt#S256 goes separately as a string, empty
  // when absent.
  for (const char* member : {"x", "crv"}) {
    if (publicKey.is_object() && publicKey.contains(member)) keyDictionary[member] = publicKey[member];
  }
  return SignatureVerification().isSignatureValidWithValid(
      stringMember(request, "signature").value_or(""), message, keyDictionary,
      stringMember(publicKey, "xt#S256").value_or(""),
      [](const std::string& line) { LV_LOG_INFO("{}", line); });
}

}  // namespace lv
