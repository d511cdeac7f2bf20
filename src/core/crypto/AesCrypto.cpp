// The key derivation runs HMAC over the low-level SHA-256: on a request of a few
// kilobytes the general MAC interface cost more than the cipher itself.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/crypto/AesCrypto.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "core/crypto/Base64.h"
#include "core/log/StackTrace.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"

namespace lv {
namespace {

constexpr std::size_t kKeySize = 32;
constexpr std::size_t kBlockSize = 16;

struct CipherFree {
  void operator()(EVP_CIPHER* c) const { EVP_CIPHER_free(c); }
};
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// Algorithm objects are fetched once: an implicit fetch on every call costs more than
// the cipher work on a typical request. Keys are never kept.
const EVP_CIPHER* aes256Cbc() {
  // A function-local static is initialised once, even when the first calls arrive together. If the
  // fetch fails, the pointer stays null for the life of the process, and every runCipher call then
  // returns nothing.
  static const std::unique_ptr<EVP_CIPHER, CipherFree> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr));
  return cipher.get();
}

// Wipes the derived key when it goes out of scope.
struct Key {
  std::array<unsigned char, kKeySize> bytes{};
  ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// This value is the message HMAC runs over. Changing it through the setting changes every derived
// key, so existing ciphertext no longer decrypts.
std::string_view keyConstant() {
  return settingView("LUMIVANE_ENVELOPE_KEY_CONSTANT", "Tb8%Ko3xPa6rYe1M");
}

// runCipher takes the setting as raw bytes and refuses any length but 16, so the value has no
// encoding step.
std::string_view initialisationVector() {
  return settingView("LUMIVANE_ENVELOPE_IV", "Vc3&Jm7uLs=e5Qh2");
}

// HMAC-SHA256 (RFC 2104) keyed with the password (up to its first NUL) over the constant.
// Derived afresh on every call; every intermediate is wiped.
bool deriveKey(std::string_view password, Key& key) {
  // Everything from the first NUL on is dropped, so "ab\0cd" and "ab" derive the same key.
  if (auto nul = password.find('\0'); nul != std::string_view::npos) password = password.substr(0, nul);
  // SHA256_CBLOCK is SHA-256's 64-byte block, which is the HMAC block length.
  constexpr std::size_t kHmacBlock = SHA256_CBLOCK;
  struct Scratch {
    unsigned char block[kHmacBlock] = {};  // the key, hashed when longer than a block
    unsigned char pad[kHmacBlock];
    unsigned char inner[SHA256_DIGEST_LENGTH];
    SHA256_CTX sha;
    // Wipes the whole struct, including the SHA-256 state and both pads, on every return path.
    ~Scratch() { OPENSSL_cleanse(this, sizeof *this); }
  } s;
  const auto* passwordBytes = reinterpret_cast<const unsigned char*>(password.data());
  // A password over 64 bytes is replaced by its 32-byte digest; the rest of the block stays zero
  // from the initialiser. A 70-byte password thus gives 32 digest bytes followed by 32 zeros. A
  // password of exactly 64 bytes is copied as it is.
  if (password.size() > kHmacBlock) {
    if (SHA256(passwordBytes, password.size(), s.block) == nullptr) return false;
  } else if (!password.empty()) {
    std::memcpy(s.block, passwordBytes, password.size());
  }
  const std::string_view constant = keyConstant();
  // Inner pass: key block XOR 0x36, then the constant, hashed into s.inner.
  for (std::size_t i = 0; i < kHmacBlock; ++i) s.pad[i] = s.block[i] ^ 0x36;
  if (SHA256_Init(&s.sha) != 1 || SHA256_Update(&s.sha, s.pad, kHmacBlock) != 1 ||
      SHA256_Update(&s.sha, constant.data(), constant.size()) != 1 || SHA256_Final(s.inner, &s.sha) != 1)
    return false;
  // The same zero-padded block is reused for the outer pad, XOR 0x5c. Its hash over s.inner
  // becomes the key.
  for (std::size_t i = 0; i < kHmacBlock; ++i) s.pad[i] = s.block[i] ^ 0x5c;
  return SHA256_Init(&s.sha) == 1 && SHA256_Update(&s.sha, s.pad, kHmacBlock) == 1 &&
         SHA256_Update(&s.sha, s.inner, sizeof s.inner) == 1 && SHA256_Final(key.bytes.data(), &s.sha) == 1;
}

// Does both directions: encrypt selects encryption, otherwise decryption, with the same key, IV
// and cipher.
std::optional<std::string> runCipher(std::string_view input, std::string_view password, bool encrypt) {
  const std::string_view iv = initialisationVector();
  if (iv.size() != kBlockSize) {
    LV_LOG_ERROR("Envelope initialisation vector must be 16 bytes, the setting has {}", iv.size());
    return std::nullopt;
  }
  // Key wipes itself when runCipher returns on any path, including the early ones below.
  Key key;
  if (!deriveKey(password, key)) return std::nullopt;
  const EVP_CIPHER* cipher = aes256Cbc();
  if (cipher == nullptr) return std::nullopt;
  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return std::nullopt;
  const auto* ivBytes = reinterpret_cast<const unsigned char*>(iv.data());
  // The last argument, 1 or 0, picks the direction for EVP_CipherUpdate and EVP_CipherFinal_ex.
  if (EVP_CipherInit_ex2(ctx.get(), cipher, key.bytes.data(), ivBytes, encrypt ? 1 : 0, nullptr) != 1)
    return std::nullopt;
  // Padding is on by default: PKCS#7.
  std::string out(input.size() + kBlockSize, '\0');
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  int produced = 0;
  int last = 0;
  // EVP_CipherUpdate takes an int length, and output can grow by one block. Inputs that would push
  // either value past INT32_MAX are refused.
  if (input.size() > static_cast<std::size_t>(INT32_MAX - kBlockSize)) return std::nullopt;
  if (EVP_CipherUpdate(ctx.get(), outBytes, &produced,
                       reinterpret_cast<const unsigned char*>(input.data()),
                       static_cast<int>(input.size())) != 1)
    return std::nullopt;
  // On decryption, the final step checks and strips the PKCS#7 padding. A wrong key or a length
  // that is not a whole number of blocks usually fails here.
  if (EVP_CipherFinal_ex(ctx.get(), outBytes + produced, &last) != 1) {
    // A failed decryption may have written partial plaintext; do not leave it around.
    OPENSSL_cleanse(out.data(), out.size());
    return std::nullopt;
  }
  // Trims the spare block. Encrypting 20 bytes gives produced 16 and last 16, so 32. Encrypting 32
  // bytes gives 48, since a full padding block is added.
  out.resize(static_cast<std::size_t>(produced) + static_cast<std::size_t>(last));
  return out;
}

}  // namespace

// The seed is read through the settings, with a built-in default used when the setting is absent.
std::string AesCrypto::seedPassword() { return setting("LUMIVANE_SEED_PASSWORD", "Rq5vHw2n"); }

// Turns any std::exception from runCipher into a logged error and no result. Cipher failures
// already give no result without logging.
std::optional<std::string> AesCrypto::aesEncrypt(std::string_view data, std::string_view passwordKey) {
  try {
    return runCipher(data, passwordKey, true);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while encrypting data. Reason: {} Trace: {}", e.what(), stackTrace());
    return std::nullopt;
  }
}

std::optional<std::string> AesCrypto::aesDecrypt(std::string_view data, std::string_view passwordKey) {
  try {
    return runCipher(data, passwordKey, false);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occured while decrypting request. Reason: {}", e.what());
    return std::nullopt;
  }
}

// Base64 encoding runs only on a successful encryption; its own exceptions are caught separately
// so the log names the stage.
std::optional<std::string> AesCrypto::encryptToBase64(std::string_view plaintext,
                                                      std::string_view passwordKey) {
  auto cipher = aesEncrypt(plaintext, passwordKey);
  if (!cipher) return std::nullopt;
  try {
    return base64::encode(*cipher);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while encoding encrypted data. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return std::nullopt;
  }
}

// Strict decoding runs first. Text with any foreign character, or a length that is not a multiple
// of 4, gives nothing before the cipher is touched.
std::optional<std::string> AesCrypto::decryptFromBase64(std::string_view base64Text,
                                                        std::string_view passwordKey) {
  try {
    auto cipher = base64::decodeStrict(base64Text);
    if (!cipher) return std::nullopt;
    return aesDecrypt(*cipher, passwordKey);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception occurred while decoding encrypted data. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return std::nullopt;
  }
}

}  // namespace lv
