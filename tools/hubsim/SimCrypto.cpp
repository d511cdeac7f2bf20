/*
 * Implements the envelope cryptography and signing helpers. Messages are AES-256-CBC with padding
 * under a key derived by HMAC-SHA256 of the password over the key constant, and travel as Base64
 * through sealText and openText. Documents are signed with Ed25519 over canonicalText, an
 * ASCII-only dump of the JSON object. Key generation, raw public keys, thumbprints, form decoding
 * and random hex support the server and minting.
 */
#include "SimCrypto.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include "core/crypto/Base64.h"
#include "core/config/Settings.h"

namespace hubsim {
namespace {

using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

// The key is the 32-byte HMAC-SHA256 tag with the password as HMAC key and the key constant as
// message, exactly the length AES-256 needs.
std::string deriveKey(const EnvelopeParameters& p) {
  unsigned char out[32];
  unsigned int len = sizeof out;
  // The password counts up to its first NUL, as on the client.
  std::string password = p.password.substr(0, p.password.find('\0'));
  HMAC(EVP_sha256(), password.data(), static_cast<int>(password.size()),
       reinterpret_cast<const unsigned char*>(p.keyConstant.data()), p.keyConstant.size(), out,
       &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

// Encrypts when enc is true, else decrypts; any failure, including an IV that is not 16 bytes,
// yields nullopt.
std::optional<std::string> run(const std::string& in, const EnvelopeParameters& p, bool enc) {
  if (p.iv.size() != 16) return std::nullopt;
  Ctx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string key = deriveKey(p);
  if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                                reinterpret_cast<const unsigned char*>(key.data()),
                                reinterpret_cast<const unsigned char*>(p.iv.data()), enc ? 1 : 0) != 1)
    return std::nullopt;
  // One spare block covers the padding encryption adds, e.g. 20 bytes of input become 32 bytes of
  // output.
  std::string out(in.size() + 16, '\0');
  int n1 = 0, n2 = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  if (EVP_CipherUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char*>(in.data()),
                       static_cast<int>(in.size())) != 1)
    return std::nullopt;
  // On decryption this step checks the padding, so a wrong key or truncated cipher text typically
  // fails here.
  if (EVP_CipherFinal_ex(ctx.get(), o + n1, &n2) != 1) return std::nullopt;
  out.resize(static_cast<std::size_t>(n1 + n2));
  return out;
}

Key loadKey(const std::filesystem::path& pemFile) {
  FILE* f = std::fopen(pemFile.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot open key " + pemFile.string());
  EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (k == nullptr) throw std::runtime_error("cannot read key " + pemFile.string());
  return Key(k, EVP_PKEY_free);
}

void appendUnit(std::string& out, unsigned unit) {
  if (unit <= 0x7F) {
    out += static_cast<char>(unit);
    return;
  }
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04X", unit);
  out += buf;
}

}  // namespace

// The password and key constant feed deriveKey, and the IV goes to run, which refuses any IV not
// 16 bytes long.
EnvelopeParameters EnvelopeParameters::fromSettings() {
  return {lv::setting("LUMIVANE_SEED_PASSWORD", "Rq5vHw2n"),
          lv::setting("LUMIVANE_ENVELOPE_KEY_CONSTANT", "Tb8%Ko3xPa6rYe1M"),
          lv::setting("LUMIVANE_ENVELOPE_IV", "Vc3&Jm7uLs=e5Qh2")};
}

std::optional<std::string> encrypt(const std::string& plain, const EnvelopeParameters& p) {
  return run(plain, p, true);
}
std::optional<std::string> decrypt(const std::string& cipher, const EnvelopeParameters& p) {
  return run(cipher, p, false);
}
std::optional<std::string> sealText(const std::string& plain, const EnvelopeParameters& p) {
  auto c = encrypt(plain, p);
  if (!c) return std::nullopt;
  return lv::base64::encode(*c);
}
// openText fails on text decodeStrict rejects, before decryption is tried.
std::optional<std::string> openText(const std::string& base64, const EnvelopeParameters& p) {
  auto c = lv::base64::decodeStrict(base64);
  if (!c) return std::nullopt;
  return decrypt(*c, p);
}

std::string canonicalText(const nlohmann::json& object) {
  // nlohmann keeps object members in byte order, which is code-unit order for the
  // keys portals use; "/" is never escaped by it.
  std::string utf8 = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    unsigned cp;
    int len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 0x6) { cp = c & 0x1F; len = 2; }
    else if ((c >> 4) == 0xE) { cp = c & 0x0F; len = 3; }
    else { cp = c & 0x07; len = 4; }
    // The bound on i + k stops a sequence cut short at the end of the text from reading past it.
    for (int k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      appendUnit(out, 0xD800 + (cp >> 10));
      appendUnit(out, 0xDC00 + (cp & 0x3FF));
    } else {
      appendUnit(out, cp);
    }
  }
  return out;
}

std::string sha256(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(md), len);
}

// The thumbprint is Base64 of SHA-256 over the compact JSON of crv and x; nlohmann writes members
// in key order, so "crv" comes first.
std::string thumbprint(const std::string& crv, const std::string& x) {
  nlohmann::json j = {{"crv", crv}, {"x", x}};
  return lv::base64::encode(sha256(j.dump()));
}

void generateEd25519(const std::filesystem::path& pemFile) {
  Key k(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  if (!k) throw std::runtime_error("Ed25519 key generation failed");
  std::filesystem::create_directories(pemFile.parent_path());
  FILE* f = std::fopen(pemFile.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write key " + pemFile.string());
  // The key is written without a passphrase, matching loadKey, which reads it with no password
  // callback.
  bool ok = PEM_write_PrivateKey(f, k.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  if (!ok) throw std::runtime_error("cannot write key " + pemFile.string());
}

std::string ed25519PublicRaw(const std::filesystem::path& pemFile) {
  Key k = loadKey(pemFile);
  unsigned char raw[32];
  size_t len = sizeof raw;
  // For an Ed25519 key this yields the 32-byte public key; key types without a raw public form
  // fail here.
  if (EVP_PKEY_get_raw_public_key(k.get(), raw, &len) != 1)
    throw std::runtime_error("not an Ed25519 key: " + pemFile.string());
  return std::string(reinterpret_cast<char*>(raw), len);
}

std::string ed25519Sign(const std::filesystem::path& pemFile, const std::string& message) {
  Key k = loadKey(pemFile);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 signs in one shot with no separate digest, hence the null digest and the single
  // EVP_DigestSign call; the signature is 64 bytes.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, k.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1)
    throw std::runtime_error("Ed25519 signing failed");
  return std::string(reinterpret_cast<char*>(sig), len);
}

// Decodes form-encoded text: "+" becomes a space and "%XX" a byte, e.g. "a%2Bb+c" gives "a+b c"; a
// "%" without two hex digits after it returns nullopt.
std::optional<std::string> formDecode(const std::string& text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      if (i + 2 >= text.size()) return std::nullopt;
      int h = hex(text[i + 1]), l = hex(text[i + 2]);
      if (h < 0 || l < 0) return std::nullopt;
      out += static_cast<char>(h * 16 + l);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each random byte becomes two lowercase hex digits, so randomHex(8) returns 16 characters.
std::string randomHex(int bytes) {
  std::string raw(static_cast<std::size_t>(bytes), '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), bytes);
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

}  // namespace hubsim
