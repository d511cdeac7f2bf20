// Portal URLs minted by hubsim open, parse and verify with the client's own envelope,
// canonical text and verifier: the two sides are written independently.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/crypto/AesCrypto.h"
#include "core/wire/JsonSerialiser.h"
#include "core/crypto/SignatureVerification.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

using nlohmann::json;

// Each test gets its own temporary root with a hubsim state directory under it. root_ is declared
// before sim_ so that it is built first and its path exists when sim_ is constructed.
class HubsimMintTest : public ::testing::Test {
 protected:
  // The portal document inside a minted URL, opened as the agent opens it.
  std::optional<json> open(const std::string& url) {
    const std::string prefix = "tessarinehub://";
    // rfind from position 0 matches only at the very start, so another scheme, or the prefix
    // appearing later in the string, yields nothing.
    if (url.rfind(prefix, 0) != 0) return std::nullopt;
    std::string text = url.substr(prefix.size());
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // The rest of the URL is base64 text decrypted with the seed password; a failed decryption
    // yields nothing instead of a document.
    auto plain = AesCrypto::decryptFromBase64(text, AesCrypto::seedPassword());
    if (!plain) return std::nullopt;
    return JsonSerialiser::getJsonRequest(*plain);
  }
  bool verifies(const json& doc, const json& key) {
    // Only the client-action-request object is signed, and its canonical text is rebuilt here with
    // the client's own serialiser. A serialiser failure counts as not verified, and a missing
    // signature field is read as an empty string.
    auto canonical = JsonSerialiser::getJsonString(doc["client-action-request"]);
    SignatureVerification verifier;
    return canonical && verifier.isSignatureValidWithValid(doc.value("signature", ""), *canonical,
                                                           {{"x", key["x"]}, {"crv", key["crv"]}},
                                                           key["xt#S256"], [](const std::string&) {});
  }

  test::TempRoot root_;
  test::Hubsim sim_{root_.path() / "hubsim", false};
};

TEST_F(HubsimMintTest, MintedRequestsVerifyWithTheClientsCanonicalText) {
  // keys[0] is the key the tests expect minting to sign with; after rotate-key it is the new key,
  // as the rotation test checks.
  const json key = sim_.institution("demo-university")["keys"][0];
  // Non-ASCII text inside and outside the BMP, a slash, nesting, and key order to sort.
  const std::string data =
      R"({"zeta":"caf\u00e9 \ud83d\ude00 a/b","alpha":{"b":[1,true,null],"a":"x"},"return-url":"{hub}/validation/return"})";

  auto doc = open(sim_.cli({"mint", "validate", "--data", data}));

  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["client-action-request"]["action"], "validate");
  // The {hub} placeholder in the request data is replaced by the institution's hub-url, so a
  // hub-url H gives H/validation/return.
  EXPECT_EQ((*doc)["client-action-request"]["request-data"]["return-url"],
            sim_.institution("demo-university")["hub-url"].get<std::string>() + "/validation/return");
  EXPECT_EQ((*doc)["sign_kid"], key["kid"]);
  EXPECT_TRUE(verifies(*doc, key));
}

TEST_F(HubsimMintTest, TamperedOrRotatedRequestsDoNotVerifyWithTheOldKey) {
  const json oldKey = sim_.institution("demo-university")["keys"][0];

  // This request is minted before the rotation and so is signed by the old key, yet its altered
  // content must still fail against that key.
  auto tampered = open(sim_.cli({"mint", "application-launch", "--tamper"}));
  sim_.cli({"institution", "rotate-key", "demo-university"});
  auto rotated = open(sim_.cli({"mint", "application-launch"}));
  const json newKey = sim_.institution("demo-university")["keys"][0];

  ASSERT_TRUE(tampered && rotated);
  EXPECT_FALSE(verifies(*tampered, oldKey));
  EXPECT_FALSE(verifies(*rotated, oldKey));
  EXPECT_TRUE(verifies(*rotated, newKey));
  EXPECT_EQ((*rotated)["sign_kid"], newKey["kid"]);
}

TEST_F(HubsimMintTest, RejectedFormatsAreMintedAsAsked) {
  // Both formats are minted without complaint; only the 1.2 document fails to open on the agent's
  // side.
  EXPECT_FALSE(open(sim_.cli({"mint", "validate", "--format", "1.2"})));
  EXPECT_TRUE(open(sim_.cli({"mint", "validate", "--format", "1.0"})));
}

}  // namespace
}  // namespace lv
