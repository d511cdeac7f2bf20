// What the Hub and the central API answer, read the way the exchanges read it: sealed
// parts opened, members of another type taken as missing, nothing thrown.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/config/Utilities.h"
#include "core/crypto/AesCrypto.h"
#include "core/hub/HubReplies.h"
#include "core/hub/KeyCache.h"
#include "core/crypto/Base64.h"

namespace {

using nlohmann::json;
namespace hub = lv::hub;

// The password used both to seal the fixtures and to open them in every reader.
const std::string kPassword = "fixture-seed";

// Encrypts the value's JSON text with kPassword into Base64, the form the readers open for sealed
// parts.
std::string sealed(const json& value) { return *lv::AesCrypto::encryptToBase64(value.dump(), kPassword); }

TEST(HubReplies, TheInstitutionReplyGivesTheSealedBaseUrl) {
  // Wraps a response object under the member the institution reader looks for.
  const auto reply = [](const json& outer) { return json{{"institution-response", outer}}.dump(); };
  EXPECT_EQ(hub::readInstitutionReply(
                reply({{"result", "success"}, {"response-data", sealed({{"lumivane-url", "https://hub.example/"}})}}),
                kPassword),
            "https://hub.example/");
  const std::optional<std::string> none;
  // Each of these reads as no URL. That covers a failure result, unsealed response data, a
  // non-string URL and a non-string result. It also covers a sealed part that does not open, a
  // wrapper that is not an object, text that is not JSON and an empty object.
  for (const auto& body : {
           reply({{"result", "failure"}, {"response-data", {{"code", 4}, {"message", "unknown"}}}}),
           reply({{"result", "success"}, {"response-data", {{"lumivane-url", "https://hub.example/"}}}}),
           reply({{"result", "success"}, {"response-data", sealed({{"lumivane-url", 1}})}}),
           reply({{"result", 1}, {"response-data", sealed({{"lumivane-url", "https://hub.example/"}})}}),
           reply({{"result", "success"}, {"response-data", "not sealed"}}),
           json{{"institution-response", "success"}}.dump(), std::string("<html>"), std::string("{}")}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(hub::readInstitutionReply(body, kPassword), none);
  }
  // A missing body also gives none.
  EXPECT_EQ(hub::readInstitutionReply(std::nullopt, kPassword), none);
}

TEST(HubReplies, TheVersioningReplyGivesANonEmptyDocument) {
  const json document = {{"app-manager-mac", {{"minimum-version", "2.0"}}}};
  const auto reply = [](const json& data, const json& result) {
    return json{{"version-response", {{"result", result}, {"response-data", data}}}}.dump();
  };
  // A sealed, non-empty object comes back as the parsed document.
  EXPECT_EQ(hub::readVersioningReply(reply(sealed(document), "success"), kPassword), document);
  // Refused: a sealed empty object or array, an unsealed document, and any result other than the
  // string success.
  for (const auto& body : {reply(sealed(json::object()), "success"), reply(sealed(json::array()), "success"),
                           reply(document, "success"), reply(sealed(document), "failure"),
                           reply(sealed(document), nullptr)}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(hub::readVersioningReply(body, kPassword));
  }
}

TEST(HubReplies, TheKeysDocumentHoldsAKeyMatchingItsThumbprint) {
  const json key = {{"crv", "Ed25519"}, {"x", "11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo"}, {"kid", "key-1"}};
  json good = key;
  // The thumbprint is the SHA-256 hash of an object holding only crv and x, so kid and the
  // thumbprint member itself do not enter it.
  good["xt#S256"] = lv::Utilities::getSHA256Hash(json{{"crv", key["crv"]}, {"x", key["x"]}});
  json bad = key;
  bad["xt#S256"] = "AAAA";
  json numeric = good;
  numeric["x"] = 5;
  const auto doc = [](const json& first) { return json{{"keys", {first}}}.dump(); };

  // A missing or empty kid matches any key; a named kid must match one in the document.
  EXPECT_TRUE(hub::readKeysDocument(doc(good), std::nullopt));
  EXPECT_TRUE(hub::readKeysDocument(doc(good), std::string("key-1")));
  EXPECT_TRUE(hub::readKeysDocument(doc(good), std::string()));
  EXPECT_FALSE(hub::readKeysDocument(doc(good), std::string("key-2")));
  // A wrong thumbprint, a non-string x, a key without crv and x, or keys that are not an array
  // each reject the document.
  EXPECT_FALSE(hub::readKeysDocument(doc(bad), std::nullopt));
  EXPECT_FALSE(hub::readKeysDocument(doc(numeric), std::nullopt));
  EXPECT_FALSE(hub::readKeysDocument(json{{"keys", {{"kid", "key-1"}}}}.dump(), std::nullopt));
  EXPECT_FALSE(hub::readKeysDocument(json{{"keys", "none"}}.dump(), std::nullopt));
  // No key at all passes the checks; the kid does not.
  EXPECT_TRUE(hub::readKeysDocument(json{{"keys", json::array()}}.dump(), std::nullopt));
  EXPECT_FALSE(hub::readKeysDocument(json{{"keys", json::array()}}.dump(), std::string("key-1")));
}

TEST(HubReplies, TheMessageAndValidationRepliesAreReadByTheirResult) {
  const auto message = [](const json& result, const json& data) {
    return json{{"message-response", {{"result", result}, {"response-data", data}}}}.dump();
  };
  // A message reply counts only with result success and a non-empty string client message, which
  // is returned unchanged.
  EXPECT_EQ(hub::readMessageReply(message("success", {{"client-message", "tessarinehub://abc"}})),
            "tessarinehub://abc");
  EXPECT_FALSE(hub::readMessageReply(message("failure", {{"client-message", "tessarinehub://abc"}})));
  EXPECT_FALSE(hub::readMessageReply(message("success", {{"client-message", ""}})));
  EXPECT_FALSE(hub::readMessageReply(message("success", {{"client-message", 3}})));
  EXPECT_FALSE(hub::readMessageReply(message("success", json::object())));

  const auto validation = [](const json& response) { return json{{"validation-response", response}}.dump(); };
  // Validation passes only when result is the string success; a boolean, a bare string in place of
  // the response object, or a body that is not JSON fails.
  EXPECT_TRUE(hub::readValidationReply(validation({{"result", "success"}})));
  EXPECT_FALSE(hub::readValidationReply(validation({{"result", "failure"}, {"response-data", {{"message", 1}}}})));
  EXPECT_FALSE(hub::readValidationReply(validation({{"result", true}})));
  EXPECT_FALSE(hub::readValidationReply(validation("success")));
  EXPECT_FALSE(hub::readValidationReply("success"));
}

TEST(KeyCache, TheCacheIsReadForOneInstitution) {
  using State = lv::key_cache::Reading::State;
  const json key = {{"kid", "key-1"}, {"crv", "Ed25519"}};
  // The cache is Base64 of a JSON object mapping each institution id to its own entry, which holds
  // a keys array.
  const auto cacheOf = [](const json& institutions) {
    return lv::base64::encode(json{{"institutions", institutions}}.dump());
  };
  std::string cache = cacheOf({{"inst-1", {{"keys", {key}}}}, {"inst-2", {{"keys", json::array()}}}});
  // A line break inside the Base64 and one at the end are both tolerated.
  cache.insert(10, "\n");
  const auto read = lv::key_cache::read(cache + "\n", "inst-1");
  EXPECT_EQ(read.state, State::Read);
  EXPECT_EQ(read.key, key);
  // An institution with an empty keys array is still read, but yields no key.
  EXPECT_EQ(lv::key_cache::read(cache, "inst-2").state, State::Read);
  EXPECT_FALSE(lv::key_cache::read(cache, "inst-2").key);

  // The failure states are told apart: text that is not Base64, decoded text that is not JSON, and
  // no entry for the id, including an empty id.
  EXPECT_EQ(lv::key_cache::read("not*base64", "inst-1").state, State::NotBase64);
  EXPECT_EQ(lv::key_cache::read(lv::base64::encode("{\"institutions\":"), "inst-1").state, State::NotJson);
  EXPECT_EQ(lv::key_cache::read(cache, "inst-3").state, State::NoEntry);
  EXPECT_EQ(lv::key_cache::read(cache, "").state, State::NoEntry);
  // A bare document from before keys were kept per institution answers for none.
  EXPECT_EQ(lv::key_cache::read(lv::base64::encode(json{{"keys", {key}}}.dump()), "inst-1").state, State::NoEntry);
  // An entry whose keys hold no key object, whose keys is not an array, or which lacks keys
  // altogether is Read with no key.
  for (const auto& entry : {json{{"keys", {"key"}}}, json{{"keys", key}}, json{{"kid", "key-1"}}}) {
    SCOPED_TRACE(entry.dump());
    const auto reading = lv::key_cache::read(cacheOf({{"inst-1", entry}}), "inst-1");
    EXPECT_EQ(reading.state, State::Read);
    EXPECT_FALSE(reading.key);
  }
  // An entry that is an array instead of an object counts as no entry.
  EXPECT_EQ(lv::key_cache::read(cacheOf({{"inst-1", {key}}}), "inst-1").state, State::NoEntry);
}

}  // namespace
