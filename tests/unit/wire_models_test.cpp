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

// What an answer looks like right after creation: every nested model made with its
// parent is there, holding only its always-written members.
constexpr const char* kCreatedResponseData = R"({
  "device-info": {},
  "additional-info": {
    "local-applications": {},
    "jamf-info": {"binary-installed": false, "conn-test-success": false},
    "citrix-info": {"receiver-instaled": false}
  }
})";

struct DocumentCase {
  const char* name;
  std::function<std::optional<std::string>()> bytes;
  std::string expected;
};

void expectDocuments(const std::vector<DocumentCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = c.bytes();
    ASSERT_TRUE(bytes.has_value());
    const auto expected = json::parse(c.expected);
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
         r.requestData.appRequestData.currentVersionData.appManager = "3.2.1";
         return r.toJsonBytes();
       },
       R"({"version-request":{"action":"get-version-info",
           "request-data":{"institution-id":"uni-42",
                           "currentVersionData":{"appManager":"3.2.1"}}}})"},
      {"versioning request with the Horizon version",
       [] {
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
         r.requestBody.requestData.messageId = "";
         return r.toJsonBytes();
       },
       R"({"message-request":{"action":"get-request-message",
           "request-data":{"message-id":""}}})"},
  });
}

JsonValidationResponse filledAnswer() {
  JsonValidationResponse r;
  r.timestamp = 1700000000;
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
  dev.osArchitecture = std::int64_t{1};
  dev.onSiteOverride = "1";  // "institution-owned" never read
  dev.hardware.emplace();
  auto& info = data.additionalInfo;
  info.localApplications.registeredApps = std::vector<std::string>{"Terminal.app", "Safari.app"};
  info.jamfInfo.deviceUdid = "UUID-1";
  info.jamfInfo.binaryVersion = "0";
  info.jamfInfo.connTestOutput = "ConnTestOutput";
  info.citrixInfo.receiverVersion = "";
  info.wvdInfo.emplace().subscriptions.emplace();
  return r;
}

TEST(WireModels, ValidationAnswerDocuments) {
  expectDocuments({
      {"created answer: only the timestamp",
       [] { return JsonValidationResponse{}.toJsonBytes(); }, R"({"timestamp":0})"},
      {"error answer",
       [] {
         JsonValidationResponse r;
         r.timestamp = 1700000001;
         JsonValidationClientActionResponse car;
         car.action = "validate";
         car.result = "failure";
         car.responseData.message = "Invalid validate request, session missing.";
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
         c.availableResources = Dictionary{{"desktop", json{{"id", 3}}}};
         return c.toJsonBytes();
       },
       R"({"receiver-instaled":false,"available-resources":{"desktop":{"id":3}}})"},
  });
}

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
  d.deviceName = std::string("Mac\xff\xfe");
  EXPECT_FALSE(d.toJsonBytes().has_value());
  EXPECT_EQ(d.toJsonText(), R"({"device-name":"Mac)"
                            "\xEF\xBF\xBD\xEF\xBF\xBD"
                            R"("})");
}

template <class M>
void expectRoundTrip(const M& model) {
  const auto bytes = model.toJsonBytes();
  ASSERT_TRUE(bytes);
  const auto back = M::fromJsonBytes(*bytes);
  ASSERT_TRUE(back) << *bytes;
  EXPECT_EQ(*back, model) << *bytes;
}

TEST(WireModels, RoundTrips) {
  expectRoundTrip(filledAnswer());
  expectRoundTrip(JsonValidationResponse{});

  auto architectureText = filledAnswer();
  architectureText.clientActionResponse->responseData.deviceInfo.osArchitecture =
      std::string("X64");
  architectureText.clientActionResponse->responseData.deviceInfo.hardware = Hardware{};
  architectureText.clientActionResponse->responseData.deviceInfo.hardware->memory = -1;
  architectureText.clientActionResponse->responseData.additionalInfo.citrixInfo
      .availableResources = Dictionary{{"a", json::array({1, "b", nullptr})}};
  expectRoundTrip(architectureText);

  JsonSubscription s;
  s.displayName = "W";
  s.availableResources = std::vector{JsonAvailableResources{}};
  JsonWVDInfo w;
  w.subscriptions = std::vector{s, JsonSubscription{}};
  expectRoundTrip(w);

  JsonUpgradeRequest u;
  u.requestData.appRequestData.institutionId = "i";
  u.requestData.appRequestData.currentVersionData.appManager = "1.0";
  u.requestData.appRequestData.currentVersionData.vmwareMac = "8";
  expectRoundTrip(u);
  expectRoundTrip(JsonUpgradeRequest{});

  JsonInstitutionInformationRequest i;
  i.institutionRequest.requestData.institutionId = "";
  expectRoundTrip(i);

  JsonRetrieveMessageReuqest m;
  m.requestBody.requestData.messageId = "m";
  expectRoundTrip(m);
}

// Reads `input` as model M and writes it back; nothing when M refuses the input.
template <class M>
std::optional<json> reread(std::string_view input) {
  auto model = M::fromJsonBytes(input);
  if (!model) return std::nullopt;
  return model->toJson();
}

struct ReadCase {
  const char* name;
  std::optional<json> (*reread)(std::string_view);
  std::string input;
  std::optional<std::string> expected;  // nothing: the input is refused
};

TEST(WireModels, MembersOfUnexpectedTypesCountAsMissing) {
  const std::string created = kCreatedResponseData;
  const ReadCase cases[] = {
      {"timestamp as text", reread<JsonValidationResponse>, R"({"timestamp":"1700000000"})",
       R"({"timestamp":0})"},
      {"timestamp with a fraction", reread<JsonValidationResponse>, R"({"timestamp":1.7e9})",
       R"({"timestamp":0})"},
      {"timestamp beyond 64 bits", reread<JsonValidationResponse>,
       R"({"timestamp":18446744073709551615})", R"({"timestamp":0})"},
      {"largest timestamp", reread<JsonValidationResponse>,
       R"({"timestamp":9223372036854775807})", R"({"timestamp":9223372036854775807})"},
      {"null nested model", reread<JsonValidationResponse>,
       R"({"client-action-response":null,"timestamp":5})", R"({"timestamp":5})"},
      {"nested model as text", reread<JsonValidationResponse>,
       R"({"client-action-response":"success"})", R"({"timestamp":0})"},
      {"nested model with only wrong members keeps its created children",
       reread<JsonValidationResponse>,
       R"({"client-action-response":{"action":["validate"],"result":true,"response-data":[]}})",
       R"({"timestamp":0,"client-action-response":{"response-data":)" + created + "}}"},
      {"unknown members ignored", reread<JsonValidationResponse>,
       R"({"extra":{"x":1},"timestamp":3})", R"({"timestamp":3})"},
      {"booleans and integers of other types", reread<Hardware>,
       R"({"discrete_gpu":1,"memory":"16384"})", R"({"discrete_gpu":false,"memory":0})"},
      {"memory beyond 32 bits", reread<Hardware>, R"({"discrete_gpu":true,"memory":2147483648})",
       R"({"discrete_gpu":true,"memory":0})"},
      {"memory at the 32-bit limits", reread<Hardware>, R"({"memory":-2147483648})",
       R"({"discrete_gpu":false,"memory":-2147483648})"},
      {"architecture as boolean", reread<JsonValidationDeviceInfo>, R"({"os-architecture":true})",
       "{}"},
      {"architecture as fraction", reread<JsonValidationDeviceInfo>, R"({"os-architecture":1.0})",
       "{}"},
      {"architecture as number", reread<JsonValidationDeviceInfo>, R"({"os-architecture":1})",
       R"({"os-architecture":1})"},
      {"null and numeric texts", reread<JsonValidationDeviceInfo>,
       R"({"institution-owned":null,"device-name":7,"os-type":"0"})", R"({"os-type":"0"})"},
      {"hardware as array", reread<JsonValidationDeviceInfo>, R"({"hardware":[true,1]})", "{}"},
      {"created models survive a wrong member", reread<JsonValidationResponseData>,
       R"({"device-info":"x","additional-info":42,"session-id":"s"})",
       R"({"session-id":"s","device-info":{},"additional-info":)" +
           json::parse(created)["additional-info"].dump() + "}"},
      {"application list with a non-text element", reread<JsonLocalApplications>,
       R"({"registered-apps":["A.app",2]})", "{}"},
      {"application list as text", reread<JsonLocalApplications>, R"({"registered-apps":"A.app"})",
       "{}"},
      {"empty application list is kept", reread<JsonLocalApplications>,
       R"({"registered-apps":[]})", R"({"registered-apps":[]})"},
      {"subscriptions with a non-object element", reread<JsonWVDInfo>,
       R"({"subscriptions":[{"display-name":"W"},"x"]})", "{}"},
      {"resource with a wrong member keeps the rest", reread<JsonSubscription>,
       R"({"available-resources":[{"resource-id":5,"display-name":"Excel"}]})",
       R"({"available-resources":[{"display-name":"Excel"}]})"},
      {"wvd info as array", reread<JsonAdditionalInfo>, R"({"wvd-info":[]})",
       json::parse(created)["additional-info"].dump()},
      {"jamf flags as texts", reread<JsonJamfInfo>,
       R"({"binary-installed":"true","conn-test-success":null,"binary-version":"10.1"})",
       R"({"binary-installed":false,"conn-test-success":false,"binary-version":"10.1"})"},
      {"citrix dictionary as text", reread<JsonCitrixInfo>,
       R"({"available-resources":"none","receiver-instaled":true})",
       R"({"receiver-instaled":true})"},
      {"request action of another type keeps the created action", reread<JsonUpgradeRequest>,
       R"({"version-request":{"action":1,"request-data":{"currentVersionData":[]}}})",
       R"({"version-request":{"action":"get-version-info",
           "request-data":{"currentVersionData":{}}}})"},
      {"not an object: array", reread<JsonValidationResponse>, "[]", std::nullopt},
      {"not an object: null", reread<JsonInstitutionInformationRequest>, "null", std::nullopt},
      {"not an object: number", reread<JsonRetrieveMessageReuqest>, "42", std::nullopt},
      {"not an object: text", reread<JsonUpgradeRequest>, R"("x")", std::nullopt},
      {"empty input", reread<JsonValidationResponse>, "", std::nullopt},
      {"truncated", reread<JsonValidationResponse>, R"({"timestamp":)", std::nullopt},
      {"trailing garbage", reread<JsonValidationResponse>, R"({"timestamp":1} x)", std::nullopt},
      {"invalid UTF-8", reread<JsonValidationDeviceInfo>, "{\"device-name\":\"\xff\"}",
       std::nullopt},
      {"deep nesting", reread<JsonValidationResponse>,
       "{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"timestamp\":2}",
       R"({"timestamp":2})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<json> got;
    ASSERT_NO_THROW(got = c.reread(c.input));
    if (!c.expected) {
      EXPECT_FALSE(got.has_value()) << got->dump();
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, json::parse(*c.expected));
  }
}

TEST(WireModels, FromJsonRefusesNonObjects) {
  for (const auto& value : {json(), json::array({json::object()}), json(true), json("{}")}) {
    EXPECT_FALSE(JsonValidationResponse::fromJson(value).has_value()) << value.dump();
  }
}

}  // namespace
