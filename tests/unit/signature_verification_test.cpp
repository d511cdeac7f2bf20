/*
 * Tests SignatureVerification::isSignatureValidWithValid directly. It takes a Base64 signature,
 * the signed text, a key record with a Base64 "x", a further string, and a callback that receives
 * a status message. Ed25519Key generates real keys and raw signatures with OpenSSL. The verdict
 * table covers tampering, a wrong key, empty and URL-safe signatures, and a "crv" that is not
 * checked. The second test covers "x" values that don't give a 32-byte key.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "core/crypto/Base64.h"
#include "core/crypto/SignatureVerification.h"

namespace {

struct Ed25519Key {
  std::shared_ptr<EVP_PKEY> key;
  Ed25519Key() {
    EVP_PKEY* k = nullptr;
    // The unique_ptr frees the context when the constructor leaves.
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &k);
    key.reset(k, EVP_PKEY_free);
  }
  std::string rawPublic() const {
    std::string out(32, '\0');
    size_t len = out.size();
    EVP_PKEY_get_raw_public_key(key.get(), reinterpret_cast<unsigned char*>(out.data()), &len);
    // Trims to the length OpenSSL reports.
    out.resize(len);
    return out;
  }
  std::string sign(const std::string& message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    sig.resize(len);
    return sig;
  }
  nlohmann::json record() const {
    return {{"crv", "Ed25519"}, {"x", lv::base64::encode(rawPublic())}};
  }
};

// Maps standard Base64 to the URL-safe alphabet and drops the padding.
std::string toUrlSafe(std::string s) {
  for (auto& c : s) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

TEST(SignatureVerification, VerdictTable) {
  Ed25519Key signer, other;
  const std::string message = R"({"action":"validate","institution-id":"uni-1"})";
  const std::string good = lv::base64::encode(signer.sign(message));
  // A signature whose Base64 holds '+' or '/' so the URL-safe form really differs.
  std::string urlSafeSource = message;
  std::string urlSafe;
  // Appends 0 to 199 to the message until a signature's Base64 contains '+' or '/'; the chosen
  // suffix stays in urlSafeSource so the signature matches that text.
  for (int i = 0; i < 200 && urlSafe.empty(); ++i) {
    auto s = lv::base64::encode(signer.sign(urlSafeSource + std::to_string(i)));
    if (s.find_first_of("+/") != std::string::npos) {
      urlSafeSource += std::to_string(i);
      urlSafe = toUrlSafe(s);
    }
  }
  // Fails the test if no such signature turned up in 200 tries.
  ASSERT_FALSE(urlSafe.empty());

  struct Case {
    const char* name;
    std::string signature;
    std::string message;
    nlohmann::json key;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"valid", good, message, signer.record(), true},
      {"tampered message", good, message + " ", signer.record(), false},
      {"other key", good, message, other.record(), false},
      {"empty signature", "", message, signer.record(), false},
      {"url-safe signature", urlSafe, urlSafeSource, signer.record(), false},
      {"crv not compared", good, message, {{"crv", "P-256"}, {"x", signer.record()["x"]}}, true},
  };
  // Every call reports exactly once through the callback, with fixed text for each verdict.
  for (const auto& c : cases) {
    std::vector<std::string> said;
    bool got = lv::SignatureVerification().isSignatureValidWithValid(
        c.signature, c.message, c.key, "ignored", [&](const std::string& s) { said.push_back(s); });
    EXPECT_EQ(got, c.valid) << c.name;
    ASSERT_EQ(said.size(), 1u) << c.name;
    EXPECT_EQ(said[0], c.valid ? "Signature is Valid" : "Signature is not valid.") << c.name;
  }
}

TEST(SignatureVerification, KeyOfWrongLengthReportsDecodingError) {
  Ed25519Key signer;
  const std::string message = "m";
  const std::string sig = lv::base64::encode(signer.sign(message));
  // 31 and 33 bytes are wrong key lengths; 0 marks text that is not Base64 at all.
  for (std::size_t len : {31u, 33u, 0u}) {
    std::string x;
    if (len == 31) x = lv::base64::encode(signer.rawPublic().substr(0, 31));
    if (len == 33) x = lv::base64::encode(signer.rawPublic() + "a");
    if (len == 0) x = "not base64!";
    std::vector<std::string> said;
    bool got = lv::SignatureVerification().isSignatureValidWithValid(
        sig, message, {{"crv", "Ed25519"}, {"x", x}}, "",
        [&](const std::string& s) { said.push_back(s); });
    EXPECT_FALSE(got);
    ASSERT_EQ(said.size(), 1u);
    // The report starts with the decoding-error prefix and quotes both the signature and the x
    // value.
    EXPECT_EQ(said[0].rfind("Error decoding signature: ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(", Signature: " + sig + " Public Key " + x), std::string::npos);
  }
  // A key record without "x" fails the same way.
  EXPECT_FALSE(lv::SignatureVerification().isSignatureValidWithValid(sig, message, {{"crv", "Ed25519"}},
                                                                     "", nullptr));
}

}  // namespace
