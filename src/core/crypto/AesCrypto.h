#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lv {

// The symmetric envelope every message to and from the Hub and the portal travels in:
// AES-256-CBC with PKCS#7 padding, a key derived from a password, a fixed IV. The Hub
// uses the same constant, IV and seed password, so they change on both sides or not at all.
// Byte buffers are std::string. Stateless; safe from any thread.
class AesCrypto {
 public:
  AesCrypto() = delete;

  // The password every caller passes (portal requests, validation answers, Hub exchanges).
  static std::string seedPassword();

  // Ciphertext (plaintext length rounded up to the next full block), or nothing when
  // the cipher fails.
  static std::optional<std::string> aesEncrypt(std::string_view data, std::string_view passwordKey);
  // Plaintext, or nothing on a wrong key, bad padding, a length that is not a whole
  // number of blocks, or any exception on the way.
  static std::optional<std::string> aesDecrypt(std::string_view data, std::string_view passwordKey);

  // The text form used on the wire: outbound Base64 (standard alphabet, padded, no line
  // breaks); inbound strict Base64, where any foreign character makes decoding fail.
  static std::optional<std::string> encryptToBase64(std::string_view plaintext,
                                                    std::string_view passwordKey);
  static std::optional<std::string> decryptFromBase64(std::string_view base64Text,
                                                      std::string_view passwordKey);
};

}  // namespace lv
