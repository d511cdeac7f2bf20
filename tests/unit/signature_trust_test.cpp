/*
 * Tests SignatureTrust, which checks signed client-action requests against an institution's
 * Ed25519 key fetched through an injected KeyFetcher. Signer makes real keys and signatures with
 * OpenSSL. FakeKeySource answers fetches from a current key and an optional stale cached one, and
 * records each fetch's force flag and kid. The tests fix which fetches happen: an unforced fill of
 * an empty cache, a forced fetch by kid when the request names another key, and a forced refresh
 * without a kid after a failed check.
 */
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "agent/intake/SignatureTrust.h"
#include "core/crypto/Base64.h"

namespace {

class Signer {
 public:
  // Key generation results are not checked; key_ frees the key through EVP_PKEY_free.
  explicit Signer(std::string kid) : kid_(std::move(kid)) {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    EVP_PKEY_keygen_init(ctx);
    EVP_PKEY_keygen(ctx, &k);
    EVP_PKEY_CTX_free(ctx);
    key_.reset(k, EVP_PKEY_free);
  }
  // Record holds the kid, the curve, and the 32-byte raw public key in Base64.
  nlohmann::json record() const {
    std::string raw(32, '\0');
    size_t len = raw.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &len);
    return {{"kid", kid_}, {"crv", "Ed25519"}, {"x", lv::base64::encode(raw)}, {"xt#S256", "t"}};
  }
  // Ed25519 signs the message directly, so no digest is passed; the 64-byte signature is returned
  // as Base64.
  std::string sign(const std::string& message) const {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key_.get());
    std::string sig(64, '\0');
    size_t len = sig.size();
    EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(sig.data()), &len,
                   reinterpret_cast<const unsigned char*>(message.data()), message.size());
    EVP_MD_CTX_free(ctx);
    return lv::base64::encode(sig);
  }
  const std::string& kid() const { return kid_; }

 private:
  std::string kid_;
  std::shared_ptr<EVP_PKEY> key_;
};

struct Fetch {
  bool force;
  std::optional<std::string> kid;
  bool operator==(const Fetch& o) const { return force == o.force && kid == o.kid; }
};

// The institution's current key as the central API would hand it out.
struct FakeKeySource {
  const Signer* current = nullptr;
  const Signer* cached = nullptr;  // what an unforced fetch finds in the cache file
  std::vector<Fetch> fetches;
  lv::SignatureTrust::KeyFetcher fetcher() {
    return [this](const std::string& inst, bool force, const std::optional<std::string>& kid)
               -> std::optional<nlohmann::json> {
      EXPECT_EQ(inst, "uni-1");
      fetches.push_back({force, kid});
      // A forced fetch always gets the current key; an unforced one prefers the cached key, as a
      // cache file would.
      const Signer* s = force ? current : (cached ? cached : current);
      if (!s) return std::nullopt;
      // A kid that doesn't match the chosen key yields nothing; an empty kid counts as no kid.
      if (kid && !kid->empty() && *kid != s->kid()) return std::nullopt;
      return s->record();
    };
  }
};

const std::string kMessage = R"({"action":"validate","institution-id":"uni-1"})";

// The signature covers message; the embedded request object is not what gets verified.
nlohmann::json request(const Signer& by, const std::string& message = kMessage) {
  return {{"client-action-request", {{"action", "validate"}, {"institution-id", "uni-1"}}},
          {"signature", by.sign(message)},
          {"sign_kid", by.kid()}};
}

TEST(SignatureTrust, EmptyCacheOneUnforcedFetchThenCached) {
  Signer k1("k1");
  FakeKeySource src;
  src.current = &k1;
  lv::SignatureTrust trust(src.fetcher());
  EXPECT_TRUE(trust.verifySignatureValidity(request(k1), kMessage));
  EXPECT_TRUE(trust.verifySignatureValidity(request(k1), kMessage));
  // The second check reuses the cached key, so only the one unforced fetch happens.
  EXPECT_EQ(src.fetches, (std::vector<Fetch>{{false, std::nullopt}}));
}

TEST(SignatureTrust, KeyRotationPickedUpByFirstRequestWithNewKid) {
  Signer k1("k1"), k2("k2");
  FakeKeySource src;
  src.current = &k1;
  lv::SignatureTrust trust(src.fetcher());
  ASSERT_TRUE(trust.verifySignatureValidity(request(k1), kMessage));
  src.current = &k2;
  EXPECT_TRUE(trust.verifySignatureValidity(request(k2), kMessage));
  // The request names k2 while the cache holds k1, so a forced fetch by that kid follows.
  EXPECT_EQ(src.fetches, (std::vector<Fetch>{{false, std::nullopt}, {true, "k2"}}));
  EXPECT_EQ(trust.publicKey()["kid"], "k2");
}

TEST(SignatureTrust, FailuresAndTheirFetches) {
  Signer k1("k1");
  struct Case {
    const char* name;
    nlohmann::json request;
    std::string message;
    std::vector<Fetch> fetches;
  };
  auto tampered = request(k1);
  auto noKid = request(k1);
  noKid.erase("sign_kid");
  auto noSignature = request(k1);
  noSignature.erase("signature");
  auto urlSafe = request(k1);
  // Replaces the first two characters with the URL-safe '-' and '_'; the result must not verify.
  urlSafe["signature"] = "-_" + urlSafe["signature"].get<std::string>().substr(2);
  // A failed check after the fill triggers one forced refresh without a kid; a missing sign_kid
  // fails after the fill alone.
  const std::vector<Case> cases = {
      {"tampered text", tampered, kMessage + " ", {{false, std::nullopt}, {true, std::nullopt}}},
      {"no sign_kid", noKid, kMessage, {{false, std::nullopt}}},
      {"no signature", noSignature, kMessage, {{false, std::nullopt}, {true, std::nullopt}}},
      {"url-safe signature", urlSafe, kMessage, {{false, std::nullopt}, {true, std::nullopt}}},
  };
  for (const auto& c : cases) {
    FakeKeySource src;
    src.current = &k1;
    lv::SignatureTrust trust(src.fetcher());
    EXPECT_FALSE(trust.verifySignatureValidity(c.request, c.message)) << c.name;
    EXPECT_EQ(src.fetches, c.fetches) << c.name;
  }
}

TEST(SignatureTrust, AtMostThreeFetchesAndNoKeyMeansNoTrust) {
  Signer k1("k1"), k2("k2"), forger("k2");
  FakeKeySource src;
  src.current = &k2;
  src.cached = &k1;
  lv::SignatureTrust trust(src.fetcher());
  // Names k2 but is signed by another key: cache fill, kid refresh, forced refresh.
  EXPECT_FALSE(trust.verifySignatureValidity(request(forger), kMessage));
  // The cached k1 doesn't match k2, the forced fetch by kid returns the real k2, the forger's
  // signature fails against it, and one last forced refresh is made before false.
  EXPECT_EQ(src.fetches,
            (std::vector<Fetch>{{false, std::nullopt}, {true, "k2"}, {true, std::nullopt}}));

  FakeKeySource none;
  lv::SignatureTrust untrusting(none.fetcher());
  EXPECT_FALSE(untrusting.verifySignatureValidity(request(k1), kMessage));
  // When no key comes back, one fetch is made and nothing is trusted.
  EXPECT_EQ(none.fetches.size(), 1u);
}

}  // namespace
