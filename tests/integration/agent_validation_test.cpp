// The validation exchange end to end: a hubsim-minted "validate" URL reaches the headless
// agent, which gathers the facts of a fixture machine under its root, posts the sealed
// answer to the return URL, and shows what the Hub replied.
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <regex>

#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "support/AgentHarness.h"

namespace lv {
namespace {

using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;
using test::countOf;

constexpr const char* kInstitution = "demo-university";
constexpr const char* kMachineUuid = "4C4C4544-0042-3510-8051-B4C04F4E3332";

void handOver(AgentHarness& h, const std::string& url) {
  auto run = h.openUrl(url);
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
}

// A Mac-like machine under the root: firmware UUID, a laptop model, a computer name, an OS
// version, the hardware override, an SMB workgroup and a few applications.
void writeFixtureMachine(const AgentHarness& h) {
  const auto& root = h.root();
  root.write("/sys/class/dmi/id/product_uuid", "4c4c4544-0042-3510-8051-b4c04f4e3332\n");
  root.write("/sys/class/dmi/id/product_name", "MacBookPro18,3\n");
  root.write("/etc/machine-info", "PRETTY_HOSTNAME=\"Lab Mac 7\"\n");
  root.write("/etc/samba/smb.conf", "[global]\n  workgroup = LABNET\n");
  std::filesystem::create_directories(root / "/System/Library/CoreServices");
  std::filesystem::create_directories(root / "/Library/Application Support/Lumivane");
  ASSERT_TRUE(plist::writeFileAtomically(root / "/System/Library/CoreServices/SystemVersion.plist",
                                         {{"ProductName", "macOS"}, {"ProductVersion", "14.4.1"}}));
  ASSERT_TRUE(plist::writeFileAtomically(root / "/Library/Application Support/Lumivane/hardware.plist",
                                         {{"ram", 16384},
                                          {"gpu_is_external", true},
                                          {"os_version", "14.4.1"},
                                          {"os_name", "macOS"},
                                          {"device_type", "MacBook Pro"}}));
  const std::string info = "<plist><dict/></plist>\n";
  root.write("/Applications/Safari.app/Contents/Info.plist", info);
  root.write("/Applications/Utilities/Terminal.app/Contents/Info.plist", info);
  // Bundles inside a bundle and anything under "_extras" are not the user's applications.
  root.write("/Applications/Outer.app/Contents/Helpers/Inner.app/Contents/Info.plist", info);
  root.write("/Applications/_extras/Hidden.app/Contents/Info.plist", info);
  root.write("/Applications/Stray.app", "not a folder\n");
  root.write("/Applications/notes.txt", "\n");
}

std::string processUser() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw != nullptr ? pw->pw_name : "";
}

// Every key of the answer is lower-case and hyphenated; "discrete_gpu" is the one the Hub
// spells with an underscore.
void expectHyphenatedKeys(const json& j, const std::string& path = "") {
  static const std::regex hyphenated("[a-z]+(-[a-z]+)*");
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      EXPECT_TRUE(key == "discrete_gpu" || std::regex_match(key, hyphenated)) << path << "/" << key;
      expectHyphenatedKeys(value, path + "/" + key);
    }
  } else if (j.is_array()) {
    for (const auto& value : j) expectHyphenatedKeys(value, path + "[]");
  }
}

TEST(AgentValidation, AnswerCarriesEveryFactAndTheHubsSuccessHidesTheWindow) {
  AgentHarness h(AgentOptions{.startAgent = false});
  writeFixtureMachine(h);
  if (::testing::Test::HasFatalFailure()) return;
  h.startAgent();
  // A request that could not be read leaves the window up, as a user would have it.
  auto mark = h.lineCount();
  handOver(h, "tessarinehub://not-a-request");
  ASSERT_TRUE(h.waitForShownState("setUpdateNowState", mark));

  mark = h.lineCount();
  const auto before = static_cast<std::int64_t>(std::time(nullptr));
  handOver(h, h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "session-42"}}));
  std::size_t sent = 0;
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark, test::kProcessDeadline, &sent));
  const auto after = static_cast<std::int64_t>(std::time(nullptr));

  // The states in order, then the window goes and the activity line with it.
  EXPECT_EQ(h.statesSince(mark),
            (std::vector<std::string>{"setValidationRequestReceivedState", "setValidatingSessionState",
                                      "setSessionValidatedState", "setSendingValidationDataState",
                                      "setValidationDataSentState"}));
  ASSERT_TRUE(h.waitForLine([](const json& j) { return j == json{{"event", "window"}, {"visible", false}}; }, sent));
  EXPECT_EQ(h.modelValue("windowVisibleValue"), json(false));
  EXPECT_TRUE(h.waitForLine(
      [](const json& j) {
        return j.value("event", "") == "menu" &&
               std::find(j["items"].begin(), j["items"].end(), "Lumivane is validating") != j["items"].end();
      },
      mark));
  // The activity line clears with the window.
  // (A late update-now check from the unreadable URL above may clear it earlier, and a later
  // state set it again: wait until the last menu shows it cleared.)
  auto cleared = [](const json& j) { return j.value("event", "") == "menu" && j["items"].front() == "Lumivane is running"; };
  for (std::size_t from = mark, at = 0; h.menuItems().front() != "Lumivane is running"; from = at + 1)
    ASSERT_TRUE(h.waitForLine(cleared, from, test::kProcessDeadline, &at));
  const auto menu = h.menuItems();
  EXPECT_EQ(menu.front(), "Lumivane is running");
  EXPECT_EQ(std::count(menu.begin(), menu.end(), "Lumivane is validating"), 0);
  EXPECT_EQ(menu.back(), "Quit");

  // What hubsim received and opened.
  const auto posts = h.hubRequests("validation");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(posts[0]["headers"].value("Content-Type", ""), "application/x-www-form-urlencoded");
  const json answer = posts[0]["decrypted"];
  ASSERT_TRUE(answer.is_object()) << posts[0].dump(2);
  expectHyphenatedKeys(answer);

  ASSERT_TRUE(answer["timestamp"].is_number_integer());
  EXPECT_GE(answer["timestamp"].get<std::int64_t>(), before);
  EXPECT_LE(answer["timestamp"].get<std::int64_t>(), after);
  const json& response = answer["client-action-response"];
  EXPECT_EQ(response["action"], "validate");
  EXPECT_EQ(response["result"], "success");
  const json& data = response["response-data"];
  EXPECT_EQ(data["session-id"], "session-42");
  EXPECT_FALSE(data.contains("message"));

  const json& device = data["device-info"];
  EXPECT_EQ(device["device-id"], kMachineUuid);
  EXPECT_EQ(device["device-name"], "Lab Mac 7");
  EXPECT_EQ(device["device-type"], "laptop");
  EXPECT_EQ(device["os-category"], "osx");
  EXPECT_EQ(device["os-type"], "0");
  EXPECT_EQ(device["os-version"], "14.4.1");
  EXPECT_EQ(device["logon-username"], processUser());
  // The number 1, not text, without the admin's opt-in to named architectures.
  ASSERT_TRUE(device["os-architecture"].is_number_integer()) << device["os-architecture"];
  EXPECT_EQ(device["os-architecture"], 1);
  EXPECT_EQ(device["hardware"], (json{{"discrete_gpu", true}, {"memory", 16384}}));
  EXPECT_TRUE(device["hardware"]["discrete_gpu"].is_boolean());
  EXPECT_TRUE(device["hardware"]["memory"].is_number_integer());
  // The admin flags go out as read from the admin file: text.
  EXPECT_TRUE(device["institution-owned"].is_string());
  EXPECT_TRUE(device["on-site-override"].is_string());
  ASSERT_TRUE(device["device-local-ip"].is_string());
  ASSERT_TRUE(device["logon-domain"].is_string());
  // Without an "en" address there is nothing to look up: the workgroup stands in.
  if (device["device-local-ip"] == "") EXPECT_EQ(device["logon-domain"], "LABNET");

  const json& extra = data["additional-info"];
  auto apps = extra["local-applications"]["registered-apps"].get<std::vector<std::string>>();
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(apps, (std::vector<std::string>{"Outer.app", "Safari.app", "Stray.app", "Terminal.app"}));
  EXPECT_EQ(extra["citrix-info"], (json{{"receiver-instaled", false}, {"receiver-version", ""}}));
  EXPECT_EQ(extra["jamf-info"], (json{{"device-udid", kMachineUuid},
                                      {"binary-installed", false},
                                      {"binary-version", "0"},
                                      {"conn-test-output", "ConnTestOutput"},
                                      {"conn-test-success", false}}));
  EXPECT_FALSE(extra.contains("wvd-info"));
}

TEST(AgentValidation, HubRepliesAndTransportFailuresShowTheirStates) {
  AgentHarness h;
  struct Case {
    const char* name;
    std::vector<std::string> fault;  // "hubsim fault set validation ..." settings
    std::string returnUrl;
    const char* state;
    const char* logLine;
  };
  const Case cases[] = {
      {"the Hub rejects the session", {"result=failure"}, "{hub}/validation/return", "setFailedValidationErrorState",
       "Failed to validate session. Reason:"},
      {"a reply that is not JSON", {"body=<html>busy</html>"}, "{hub}/validation/return",
       "setFailedValidationErrorState", "Failed to parse server response while sending validation data."},
      {"a reply without its validation response", {"body={\"other\":1}"}, "{hub}/validation/return",
       "setFailedValidationErrorState", "Validation response not found."},
      {"an unreachable return URL", {}, "http://127.0.0.1:1/validation/return", "setSendingDataErrorState",
       "Failed to send validation data to the hub."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h.hubsim({"fault", "clear"});
    if (!c.fault.empty()) {
      std::vector<std::string> args = {"fault", "set", "validation"};
      args.insert(args.end(), c.fault.begin(), c.fault.end());
      h.hubsim(args);
    }
    const auto mark = h.lineCount();
    const auto logMark = h.logSize();

    handOver(h, h.mint("validate", {{"return-url", c.returnUrl}, {"session-id", "s1"}}));

    std::size_t at = 0;
    ASSERT_TRUE(h.waitForShownState(c.state, mark, &at));
    EXPECT_TRUE(h.waitForLog(c.logLine, logMark));
    const auto log = h.agentLog().substr(logMark);
    // The window stays up: success was never reported, so nothing hides it.
    EXPECT_EQ(log.find("Called sending service."), std::string::npos);
    EXPECT_EQ(h.modelValue("windowVisibleValue"), json(true));
    EXPECT_EQ(h.statesSince(at).size(), 1u);
    // Every validation error ends the validation: its activity line goes, the idle icon
    // and "Quit" come back.
    const auto menu = h.menuItems();
    EXPECT_EQ(std::count(menu.begin(), menu.end(), "Lumivane is validating"), 0);
    EXPECT_EQ(std::count(menu.begin(), menu.end(), "Quit"), 1);
    json icon;
    for (const auto& j : h.allLines())
      if (j.is_object() && j.value("event", "") == "icon") icon = j["image"];
    EXPECT_EQ(icon, "icon_small");
  }
}

TEST(AgentValidation, RequestWithoutSessionPostsTheFailureAnswerAndLeavesTheReplyUnread) {
  AgentHarness h;
  // Were the reply read, this one would show the failed-validation state.
  h.hubsim({"fault", "set", "validation", "body=not json"});
  auto mark = h.lineCount();
  const auto logMark = h.logSize();

  handOver(h, h.mint("validate", {{"return-url", "{hub}/validation/return"}}));

  ASSERT_TRUE(h.waitForShownState("setValidationErrorState", mark));
  ASSERT_TRUE(h.waitForLog("Executed HTTP request, sending validation error.", logMark));
  const auto posts = h.hubRequests("validation");
  ASSERT_EQ(posts.size(), 1u);
  const json& response = posts[0]["decrypted"]["client-action-response"];
  EXPECT_EQ(response["action"], "validate");
  EXPECT_EQ(response["result"], "failure");
  EXPECT_EQ(response["response-data"]["message"], "Invalid validate request, session missing.");
  EXPECT_FALSE(response["response-data"].contains("session-id"));
  EXPECT_TRUE(posts[0]["decrypted"]["timestamp"].is_number_integer());

  // The background queue is serial: once a later request has been handled, the failure
  // answer's task is long over.
  const auto later = h.lineCount();
  handOver(h, "tessarinehub://not-a-request");
  ASSERT_TRUE(h.waitForShownState("setUpdateNowState", later));
  const auto log = h.agentLog().substr(logMark);
  EXPECT_EQ(log.find("Received server data"), std::string::npos);
  EXPECT_EQ(log.find("Failed to parse server response"), std::string::npos);
  const auto states = h.statesSince(mark);
  EXPECT_EQ(std::count(states.begin(), states.end(), "setFailedValidationErrorState"), 0);
  EXPECT_EQ(std::count(states.begin(), states.end(), "setValidationDataSentState"), 0);
}

TEST(AgentValidation, NewInstitutionStoresItsHubAddressAndTheSameInstitutionLeavesItAlone) {
  AgentHarness h(AgentOptions{.institutions = {kInstitution, "north-college", "west-academy"}});
  auto baseUrl = [&] {
    const json admin = h.adminConfiguration();
    return admin.contains("environment") ? admin["environment"].value("BaseUrl", "") : std::string();
  };
  const std::string invalidated = "Insitution id has been changed. Invalidate cached versioning response.";
  std::string viaLocalhost = h.hubUrl();
  viaLocalhost.replace(viaLocalhost.find("127.0.0.1"), 9, "localhost");
  auto validate = [&](const std::string& institution, const std::string& returnUrl) {
    const auto mark = h.lineCount();
    handOver(h, h.mint("validate", {{"return-url", returnUrl}, {"session-id", "s"}}, {"--institution", institution}));
    return h.waitForState("setValidationDataSentState", mark);
  };

  // A new institution: scheme, host and port of the return URL; path and query dropped.
  ASSERT_TRUE(validate(kInstitution, "{hub}/validation/return?from=portal"));
  EXPECT_EQ(baseUrl(), h.hubUrl());
  EXPECT_EQ(h.userConfiguration().value("institution-id", ""), kInstitution);
  EXPECT_EQ(countOf(h.agentLog(), invalidated), 1u);
  // The portal entry of the menu is enabled with it.
  json lastMenu;
  for (const auto& j : h.allLines())
    if (j.is_object() && j.value("event", "") == "menu") lastMenu = j;
  ASSERT_TRUE(lastMenu.is_object());
  EXPECT_EQ(std::count(lastMenu["disabled"].begin(), lastMenu["disabled"].end(), "Launch Portal"), 0);

  // The same institution through another host: nothing is rewritten.
  ASSERT_TRUE(validate(kInstitution, viaLocalhost + "/hub/demo-university/validation/return"));
  EXPECT_EQ(baseUrl(), h.hubUrl());
  EXPECT_EQ(countOf(h.agentLog(), invalidated), 1u);
  EXPECT_EQ(h.hubRequests("validation").size(), 2u);

  // Another institution takes its own Hub address.
  ASSERT_TRUE(validate("north-college", viaLocalhost + "/hub/north-college/validation/return"));
  EXPECT_EQ(baseUrl(), viaLocalhost);
  EXPECT_EQ(h.userConfiguration().value("institution-id", ""), "north-college");
  EXPECT_EQ(countOf(h.agentLog(), invalidated), 2u);

  // A return URL that names no port: neither a port nor its colon is stored. (Nothing
  // serves port 80 here, so the answer itself does not arrive.)
  const auto mark = h.lineCount();
  handOver(h, h.mint("validate", {{"return-url", "http://localhost/hub/west-academy/validation/return?x=1"}, {"session-id", "s"}},
                     {"--institution", "west-academy"}));
  ASSERT_TRUE(h.waitForLine(
      [](const json& j) {
        const std::string state = j.value("event", "") == "state" ? j.value("name", "") : "";
        return state == "setSendingDataErrorState" || state == "setFailedValidationErrorState" ||
               state == "setValidationDataSentState";
      },
      mark));
  EXPECT_EQ(baseUrl(), "http://localhost");
  EXPECT_EQ(countOf(h.agentLog(), invalidated), 3u);
}

TEST(AgentValidation, RoundTripOverHttps) {
  AgentHarness h(AgentOptions{.https = true});
  ASSERT_EQ(h.hubUrl().rfind("https://", 0), 0u);
  const auto mark = h.lineCount();

  handOver(h, h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "tls"}}));

  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  EXPECT_EQ(h.hubRequests("keys").size(), 1u);
  const auto posts = h.hubRequests("validation");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["decrypted"]["client-action-response"]["response-data"]["session-id"], "tls");
}

}  // namespace
}  // namespace lv
