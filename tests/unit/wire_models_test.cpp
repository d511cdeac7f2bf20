/*
 * Checks that the wire models serialize to exact, compact JSON. Each case builds a model and calls
 * toJsonBytes, and expectDocuments compares the result twice: as parsed JSON, and as the exact
 * text of the expected document's dump. The cases pin the rules the models keep: an unset optional
 * field is left out, and a set but empty string is written. Nested sections and their false or
 * zero defaults are always written, and keys keep their odd spellings. Text goes out as raw UTF-8,
 * and invalid bytes make toJsonBytes fail.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "core/models/InstitutionModels.h"
#include "core/models/MessageModels.h"
#include "core/models/UpgradeModels.h"
#include "core/models/ValidationModels.h"

namespace {

using namespace lv::models;
using nlohmann::json;

// bytes builds the model when called and returns nullopt when serialization fails; expected may be
// formatted freely, since only its parsed form and its dump are compared.
struct DocumentCase {
  const char* name;
  std::function<std::optional<std::string>()> bytes;
  std::string expected;
};

void expectDocuments(const std::vector<DocumentCase>& cases) {
  for (const auto& c : cases) {
    // Labels any failure below with the case name.
    SCOPED_TRACE(c.name);
    const auto bytes = c.bytes();
    // ASSERT returns from expectDocuments, so a failed serialization also skips every later case.
    ASSERT_TRUE(bytes.has_value());
    const auto expected = json::parse(c.expected);
    // The parsed comparison reports a structural mismatch apart from formatting; the exact-text
    // check after it then also catches spacing and key order.
    EXPECT_EQ(json::parse(*bytes), expected);
    // Compact: nothing beyond what the document itself needs.
    EXPECT_EQ(*bytes, expected.dump());
  }
}

TEST(WireModels, RequestDocuments) {
  expectDocuments({
      {"institution request",
       [] {
         JsonInstitutionInformationRequest r;
         r.institutionRequest.requestData.institutionId = "uni-42";
         return r.toJsonBytes();
       },
       R"({"institution-request":{"action":"get-details",
           "request-data":{"institution-id":"uni-42"}}})"},
      {"institution request without id keeps its created body",
       [] { return JsonInstitutionInformationRequest{}.toJsonBytes(); },
       R"({"institution-request":{"action":"get-details","request-data":{}}})"},
      {"versioning request without a current version",
       [] {
         // Only the institution id is set, yet the unset currentVersionData is still written as an
         // empty object.
         JsonUpgradeRequest r;
         r.requestData.appRequestData.institutionId = "uni-42";
         return r.toJsonBytes();
       },
       R"({"version-request":{"action":"get-version-info",
           "request-data":{"institution-id":"uni-42","currentVersionData":{}}}})"},
      {"versioning request with the agent's version: camel-case keys",
       [] {
         JsonUpgradeRequest r;
         r.requestData.appRequestData.institutionId = "uni-42";
         // The keys inside currentVersionData are camel case, unlike the hyphenated keys around
         // them.
         r.requestData.appRequestData.currentVersionData.appManager = "3.2.1";
         return r.toJsonBytes();
       },
       R"({"version-request":{"action":"get-version-info",
           "request-data":{"institution-id":"uni-42",
                           "currentVersionData":{"appManager":"3.2.1"}}}})"},
      {"versioning request with the Horizon version",
       [] {
         // No institution id here, so institution-id is left out, while this version field keeps a
         // hyphenated key inside the camel-case object.
         JsonUpgradeRequest r;
         r.requestData.appRequestData.currentVersionData.vmwareMac = "8.1";
         return r.toJsonBytes();
       },
       R"({"version-request":{"action":"get-version-info",
           "request-data":{"currentVersionData":{"vmware-mac":"8.1"}}}})"},
      {"message request",
       [] {
         JsonRetrieveMessageReuqest r;
         r.requestBody.requestData.messageId = "m-7";
         return r.toJsonBytes();
       },
       R"({"message-request":{"action":"get-request-message",
           "request-data":{"message-id":"m-7"}}})"},
      {"a set but empty text is written, not dropped",
       [] {
         JsonRetrieveMessageReuqest r;
         // Set but empty, so it is written as an empty string rather than left out as an unset id
         // is.
         r.requestBody.requestData.messageId = "";
         return r.toJsonBytes();
       },
       R"({"message-request":{"action":"get-request-message",
           "request-data":{"message-id":""}}})"},
  });
}

// Sets a value in every section, including empty strings, "0" and untouched false and zero
// defaults, so one document shows each rule at once; OddlySpelledKeysGoOutExactlySo reuses it.
JsonValidationResponse filledAnswer() {
  JsonValidationResponse r;
  r.timestamp = 1700000000;
  // emplace creates the optional response section; without it, as the first answer case shows,
  // only the timestamp is written.
  auto& car = r.clientActionResponse.emplace();
  car.action = "validate";
  car.result = "success";
  auto& data = car.responseData;
  data.sessionId = "s-1";
  auto& dev = data.deviceInfo;
  dev.deviceId = "UUID-1";
  dev.deviceName = "Lab Mac";
  dev.deviceType = "";  // not a laptop
  dev.deviceLocalIp = "10.0.0.5";
  dev.logonDomain = "";
  dev.logonUsername = "student";
  dev.osCategory = "osx";
  dev.osVersion = "14.4";
  dev.osType = "0";
  // osArchitecture holds either a number or a text; this one goes out as the number 1, while the
  // later case sets text and gets a JSON string.
  dev.osArchitecture = std::int64_t{1};
  dev.onSiteOverride = "1";  // "institution-owned" never read
  // An emplaced but untouched hardware section still writes discrete_gpu false and memory 0.
  dev.hardware.emplace();
  auto& info = data.additionalInfo;
  info.localApplications.registeredApps = std::vector<std::string>{"Terminal.app", "Safari.app"};
  info.jamfInfo.deviceUdid = "UUID-1";
  // binary-version is written while binary-installed stays at its false default; the two are set
  // independently.
  info.jamfInfo.binaryVersion = "0";
  info.jamfInfo.connTestOutput = "ConnTestOutput";
  info.citrixInfo.receiverVersion = "";
  // Emplacing both the section and its list writes an empty subscriptions array; the error answer
  // leaves wvdInfo unset and has no wvd-info key at all.
  info.wvdInfo.emplace().subscriptions.emplace();
  return r;
}

TEST(WireModels, ValidationAnswerDocuments) {
  expectDocuments({
      {"created answer: only the timestamp",
       [] { return JsonValidationResponse{}.toJsonBytes(); }, R"({"timestamp":0})"},
      {"error answer",
       [] {
         // Only the message is set, yet device-info and every additional-info section still
         // appear, with their boolean defaults written as false.
         JsonValidationResponse r;
         r.timestamp = 1700000001;
         JsonValidationClientActionResponse car;
         car.action = "validate";
         car.result = "failure";
         car.responseData.message = "Invalid validate request, session missing.";
         // Assigning a whole response fills the optional, just as emplace does in filledAnswer.
         r.clientActionResponse = car;
         return r.toJsonBytes();
       },
       R"({"timestamp":1700000001,"client-action-response":{"action":"validate",
           "result":"failure","response-data":{
             "message":"Invalid validate request, session missing.",
             "device-info":{},
             "additional-info":{"local-applications":{},
               "jamf-info":{"binary-installed":false,"conn-test-success":false},
               "citrix-info":{"receiver-instaled":false}}}}})"},
      {"filled answer: zero and false still written, unread flag left out, empty texts kept",
       [] { return filledAnswer().toJsonBytes(); },
       R"({"timestamp":1700000000,"client-action-response":{"action":"validate",
           "result":"success","response-data":{"session-id":"s-1",
             "device-info":{"device-id":"UUID-1","device-name":"Lab Mac","device-type":"",
               "device-local-ip":"10.0.0.5","logon-domain":"","logon-username":"student",
               "os-category":"osx","os-version":"14.4","os-type":"0","os-architecture":1,
               "on-site-override":"1","hardware":{"discrete_gpu":false,"memory":0}},
             "additional-info":{
               "local-applications":{"registered-apps":["Terminal.app","Safari.app"]},
               "jamf-info":{"device-udid":"UUID-1","binary-installed":false,
                 "binary-version":"0","conn-test-success":false,
                 "conn-test-output":"ConnTestOutput"},
               "citrix-info":{"receiver-instaled":false,"receiver-version":""},
               "wvd-info":{"subscriptions":[]}}}}})"},
      {"architecture as text, hardware measured",
       [] {
         JsonValidationDeviceInfo d;
         d.osArchitecture = std::string("ARM64");
         d.hardware = Hardware{};
         d.hardware->discreteGPU = true;
         d.hardware->memory = 16384;
         return d.toJsonBytes();
       },
       R"({"os-architecture":"ARM64","hardware":{"discrete_gpu":true,"memory":16384}})"},
      {"subscriptions with published resources",
       [] {
         JsonSubscription s;
         s.displayName = "Workspace";
         s.feedUrl = "https://feed.example/";
         s.tenantUrl = "https://tenant.example/";
         s.userId = "u1";
         s.clientId = "c1";
         JsonAvailableResources a;
         a.resourceId = "r1";
         a.displayName = "Excel";
         // The second, default resource serializes to {}, so an empty element is kept in the array
         // rather than dropped.
         s.availableResources = std::vector{a, JsonAvailableResources{}};
         JsonWVDInfo w;
         w.subscriptions = std::vector{s};
         return w.toJsonBytes();
       },
       R"({"subscriptions":[{"display-name":"Workspace","feed-url":"https://feed.example/",
           "tenant-url":"https://tenant.example/","user-id":"u1","client-id":"c1",
           "available-resources":[{"resource-id":"r1","display-name":"Excel"},{}]}]})"},
      {"citrix resources dictionary, when someone sets it",
       [] {
         JsonCitrixInfo c;
         // A dictionary value is written through as the JSON it holds.
         c.availableResources = Dictionary{{"desktop", json{{"id", 3}}}};
         return c.toJsonBytes();
       },
       R"({"receiver-instaled":false,"available-resources":{"desktop":{"id":3}}})"},
  });
}

// Matched against raw text: the keys must keep their exact underscore and odd spellings, and no
// unset field may appear as null.
TEST(WireModels, OddlySpelledKeysGoOutExactlySo) {
  const auto bytes = filledAnswer().toJsonBytes();
  ASSERT_TRUE(bytes);
  EXPECT_NE(bytes->find("\"receiver-instaled\":false"), std::string::npos);
  EXPECT_NE(bytes->find("\"discrete_gpu\":false"), std::string::npos);
  EXPECT_EQ(bytes->find("receiver-installed"), std::string::npos);
  EXPECT_EQ(bytes->find("discrete-gpu"), std::string::npos);
  EXPECT_EQ(bytes->find("null"), std::string::npos);
}

TEST(WireModels, TextIsUtf8NotEscaped) {
  JsonValidationDeviceInfo d;
  d.deviceName = "Zoë’s Mac";
  EXPECT_EQ(d.toJsonBytes(), std::optional<std::string>(R"({"device-name":"Zoë’s Mac"})"));
}

TEST(WireModels, InvalidUtf8FailsBytesButNotLogText) {
  JsonValidationDeviceInfo d;
  // Two bytes that are not valid UTF-8.
  d.deviceName = std::string("Mac\xff\xfe");
  // toJsonBytes refuses the text outright, while toJsonText, meant for logs, swaps each invalid
  // byte for U+FFFD (EF BF BD), giving two replacements here.
  EXPECT_FALSE(d.toJsonBytes().has_value());
  EXPECT_EQ(d.toJsonText(), R"({"device-name":"Mac)"
                            "\xEF\xBF\xBD\xEF\xBF\xBD"
                            R"("})");
}

}  // namespace
