#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/AesCrypto.h"
#include "core/hub/DataRequestService.h"
#include "support/LogCapture.h"

namespace {

class RecordingDelegate : public lv::DataRequestDelegate {
 public:
  bool trust = true;
  std::vector<std::string> calls;
  std::string signedText;

  bool verifySignatureValidity(const nlohmann::json&, const std::string& message) override {
    signedText = message;
    calls.push_back("verify");
    return trust;
  }
  void onSignatureVerificationError() override { calls.push_back("signatureError"); }
  void onValidationRequestReceived(const nlohmann::json&) override { calls.push_back("validation"); }
  void onLaunchRequestReceived(const nlohmann::json&, bool trusted) override {
    calls.push_back(trusted ? "launch(trusted)" : "launch(untrusted)");
  }
  void onRetrieveMessageRequestReceived(const nlohmann::json&) override { calls.push_back("retrieve"); }
  void onJamfEnrollMessageRequestReceived(const nlohmann::json&) override { calls.push_back("jamfEnroll"); }
  void onUnknowMessageFormat() override { calls.push_back("unknownFormat"); }
  void onUnknowRequestType() override { calls.push_back("unknownType"); }
  void onUnsupportedRequestSource() override { calls.push_back("unsupportedSource"); }
  void onGetInfoMessageReceived() override { calls.push_back("getInfo"); }
};

std::string envelope(const std::string& plaintext, const std::string& password = lv::AesCrypto::seedPassword()) {
  return *lv::AesCrypto::encryptToBase64(plaintext, password);
}

std::string request(const std::string& action) {
  nlohmann::json doc = {{"client-action-request",
                         {{"action", action},
                          {"message-format", "1.1"},
                          {"institution-id", "uni-1"},
                          {"request-data", nlohmann::json::object()}}},
                        {"signature", "c2ln"},
                        {"sign_kid", "k1"}};
  return envelope(doc.dump());
}

TEST(DataRequestService, DispatchByActionAndSource) {
  struct Case {
    std::string action;
    bool trusted;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"validate", false, "validation"},
      {"validate", true, "unsupportedSource"},
      {"application-launch", false, "launch(untrusted)"},
      {"application-launch", true, "launch(trusted)"},
      {"multi-launch", false, "launch(untrusted)"},
      {"multi-launch", true, "launch(trusted)"},
      {"retrieve-message", false, "retrieve"},
      {"retrieve-message", true, "unsupportedSource"},
      {"jamf-enroll", false, "jamfEnroll"},
      {"jamf-enroll", true, "jamfEnroll"},
      {"get-launch-info", false, "getInfo"},
      {"get-launch-info", true, "unsupportedSource"},
      {"reboot", false, "unknownType"},
      {"reboot", true, "unknownType"},
  };
  for (const auto& c : cases) {
    RecordingDelegate d;
    lv::DataRequestService(&d, 7).dataRequestReceived(request(c.action), c.trusted);
    EXPECT_EQ(d.calls, (std::vector<std::string>{"verify", c.expected}))
        << c.action << (c.trusted ? " trusted" : " untrusted");
  }
}

TEST(DataRequestService, UnreadableRequestsEndInUnknownFormatWithoutSignatureCheck) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not base64", "%%%"},
      {"percent-escaped base64", "abc%2Bdef"},
      {"wrong password", envelope(R"({"a":1})", "another")},
      {"not json", envelope("hello")},
      {"json array", envelope("[1,2]")},
      {"no client-action-request", envelope(R"({"signature":"x"})")},
      {"unknown message format",
       envelope(R"({"client-action-request":{"action":"validate","message-format":"9.9"}})")},
      {"empty", ""},
      {"oversized text", std::string(8 << 20, 'A')},
      {"oversized request", envelope(std::string(4 << 20, '['))},
  };
  for (const auto& [name, text] : cases) {
    RecordingDelegate d;
    lv::DataRequestService(&d, 7).dataRequestReceived(text, false);
    EXPECT_EQ(d.calls, std::vector<std::string>{"unknownFormat"}) << name;
  }
}

TEST(DataRequestService, FailedSignatureStopsBeforeDispatch) {
  RecordingDelegate d;
  d.trust = false;
  lv::DataRequestService(&d, 7).dataRequestReceived(request("validate"), false);
  EXPECT_EQ(d.calls, (std::vector<std::string>{"verify", "signatureError"}));
  // What is signed is the sorted canonical text of the request proper only.
  EXPECT_EQ(d.signedText,
            R"({"action":"validate","institution-id":"uni-1","message-format":"1.1","request-data":{}})");
}

TEST(DataRequestService, DelegateWithoutSignatureCheckTrustsNothing) {
  struct Silent : lv::DataRequestDelegate {
    bool validated = false;
    void onValidationRequestReceived(const nlohmann::json&) override { validated = true; }
  } d;
  lv::DataRequestService(&d, 7).dataRequestReceived(request("validate"), false);
  EXPECT_FALSE(d.validated);

  // Without any delegate the request stops at the signature check, before dispatch.
  lv::test::LogCapture log;
  lv::DataRequestService(nullptr, 7).dataRequestReceived(request("validate"), false);
  EXPECT_TRUE(log.contains("Signature Verification Failed")) << log.text();
  EXPECT_FALSE(log.contains("Sending validation request from service")) << log.text();
  EXPECT_FALSE(log.contains("Exception caught")) << log.text();
}

// Both lines that show a request, its decrypted text and its dictionary's, hide the
// password and the user's name wherever they stand in it.
TEST(DataRequestService, LoggedRequestsHideCredentials) {
  const nlohmann::json doc = {
      {"client-action-request",
       {{"action", "application-launch"},
        {"message-format", "1.1"},
        {"request-data",
         {{"launch-url", "https://h.example/s?user=jdoe%40campus.example.ac.uk&Password=hunter2&x=1"},
          {"user", {{"email", "s2301457@campus.example.ac.uk"}, {"note", "password: 'swordfish'"}}}}}}},
      {"signature", "c2ln"},
      {"sign_kid", "k1"}};
  lv::test::LogCapture log;
  RecordingDelegate d;
  lv::DataRequestService(&d, 7).dataRequestReceived(envelope(doc.dump()), false);
  ASSERT_EQ(d.calls, (std::vector<std::string>{"verify", "launch(untrusted)"}));
  const std::string text = log.text();
  for (const char* line : {"Decrypted request is: ", "Serialized JSON request is: "}) {
    const auto at = text.find(line);
    ASSERT_NE(at, std::string::npos) << line << "\n" << text;
    const std::string shown = text.substr(at, text.find('\n', at) - at);
    for (const char* secret : {"hunter2", "swordfish", "jdoe", "s2301457"})
      EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
    EXPECT_NE(shown.find("Password=******"), std::string::npos) << shown;
    EXPECT_NE(shown.find("password: '******"), std::string::npos) << shown;
    EXPECT_NE(shown.find("user=****%40campus.example.ac.uk"), std::string::npos) << shown;
    EXPECT_NE(shown.find("********@campus.example.ac.uk"), std::string::npos) << shown;
  }
}

}  // namespace
