/*
 * Verifies Ed25519 signatures given as Base64 text, with the public key taken from the "x" entry
 * of a JSON object. isSignatureValidWithValid decodes both strictly and obtains the key through
 * publicKeyFor. That function keeps up to 16 parsed keys in a mutex-guarded list keyed by their
 * raw bytes, dropping the oldest when full. It then runs OpenSSL's one-shot verify over the
 * message and reports the outcome through the optional logging callback.
 */
#include "core/crypto/SignatureVerification.h"

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/evp.h>

#include "core/crypto/Base64.h"

namespace lv {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A key read from its raw bytes costs more than the rest of a request's intake: the few
// institution keys a machine meets are kept once read (the key itself holds no secret).
std::shared_ptr<EVP_PKEY> publicKeyFor(const std::string& raw) {
  // The list is searched linearly. A hit does not move an entry, so eviction is by insertion
  // order.
  constexpr std::size_t kKeysKept = 16;
  static std::mutex mutex;
  static std::vector<std::pair<std::string, std::shared_ptr<EVP_PKEY>>> kept;
  {
    std::lock_guard lock(mutex);
    for (const auto& [bytes, key] : kept)
      if (bytes == raw) return key;
  }
  std::shared_ptr<EVP_PKEY> key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                            reinterpret_cast<const unsigned char*>(raw.data()),
                                                            raw.size()),
                                PkeyFree());
  // A key that fails to parse is not stored, so the same bytes are tried again on the next call.
  if (!key) return key;
  std::lock_guard lock(mutex);
  if (kept.size() >= kKeysKept) kept.erase(kept.begin());
  kept.emplace_back(raw, key);
  return key;
}

std::string opensslError() {
  // Reports only the oldest queued error, then clears the rest. "invalid key" covers an empty
  // queue.
  unsigned long code = ERR_get_error();
  if (code == 0) return "invalid key";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  ERR_clear_error();
  return buf;
}

}  // namespace

bool SignatureVerification::isSignatureValidWithValid(const std::string& signature,
                                                      const std::string& message,
                                                      const nlohmann::json& publicKey,
                                                      const std::string& /*sha256*/,
                                                      const LoggingCallback& loggingCallback) const {
  // The callback is optional; an empty std::function is skipped.
  auto say = [&](const std::string& text) {
    if (loggingCallback) loggingCallback(text);
  };
  // Text that does not decode stands for an empty signature, which never verifies.
  std::string signatureBytes = base64::decodeStrict(signature).value_or(std::string());

  std::string x;
  if (publicKey.is_object()) {
    auto it = publicKey.find("x");
    if (it != publicKey.end() && it->is_string()) x = it->get<std::string>();
  }
  // A missing, non-string or undecodable "x" gives no key bytes, which cannot form an Ed25519 key.
  // The check then stops in the branch below.
  std::string keyBytes = base64::decodeStrict(x).value_or(std::string());

  const auto key = publicKeyFor(keyBytes);
  if (!key) {
    say("Error decoding signature: " + opensslError() + ", Signature: " + signature +
        " Public Key " + x);
    return false;
  }

  bool valid = false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // With a null digest, Ed25519 is verified in one shot. EVP_DigestVerify therefore takes the
  // whole message at once rather than through update calls.
  if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1) {
    valid = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signatureBytes.data()),
                             signatureBytes.size(),
                             reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1;
  }
  // A failed verify can leave errors queued; clearing them keeps later OpenSSL error reports from
  // picking them up.
  ERR_clear_error();
  say(valid ? "Signature is Valid" : "Signature is not valid.");
  return valid;
}

}  // namespace lv
