// Launch requests routed by application type, source and URI scheme; local launches; the
// start of a Mac deployment; the versioning response loaded from a real hubsim.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "support/Hubsim.h"
#include "support/LaunchFlows.h"
#include "support/LogCapture.h"

namespace lv {
namespace {

using nlohmann::json;
using test::LaunchFlows;
using test::LogCapture;

// Builds a signed launch request around a fixed institution and format "1.1". The application-type
// key is set only when type is not null, so passing nullptr gives a body with no type at all,
// which the "no type" case relies on. The signature and key id sit at top level beside the body,
// not inside it.
json launchRequest(const std::string& action, const json& type, const json& data) {
  json body = {{"action", action}, {"message-format", "1.1"}, {"institution-id", "demo-university"},
               {"request-data", data}};
  if (!type.is_null()) body["application-type"] = type;
  return {{"client-action-request", body}, {"signature", "c2ln"}, {"sign_kid", "k1"}};
}

// The first word of each handler call: which handler routing chose.
std::vector<std::string> handlerNames(const LaunchFlows& flows) {
  std::vector<std::string> names;
  // substr(0, find(' ')) keeps everything before the first space; when there is no space, find
  // returns npos and the whole call string is kept. For example "jamfEbookLaunch {...}" gives
  // "jamfEbookLaunch".
  for (const auto& call : flows.handlerCalls()) names.push_back(call.substr(0, call.find(' ')));
  return names;
}

// Cases with cached set place this response in the flows before routing, and every client launch
// call in those cases must end with its dump.
const json kCached = {{"vmware-view-mac", {{"minimum-version", "8.9"}}}};

struct RouteCase {
  const char* name;
  json type;
  json data;
  // Passed as the second argument of onLaunchRequestReceived. In the table, the same VPP type is
  // refused when this is true and handled when it is false, and a deployment with false is refused
  // as untrusted.
  bool trusted;
  bool cached;  // a versioning response is cached before the request
  std::vector<std::string> states;  // after setLaunchingRequestReceivedState
  std::vector<std::string> handlers;
  std::string logLine;
};

// Each row gives the states after the received state, the handler names and one log line. In the
// protocol rows, a message with no "://" yields an empty scheme, which is why those log lines read
// "Schema  is" with two spaces. Client launches with no cached response end in an institution
// error state, except the WVD row, which still reaches its handler.
TEST(LaunchRouting, EachApplicationTypeGoesWhereItsSourceAndSchemeAllow) {
  const std::vector<RouteCase> cases = {
      {"unknown type", "windows-app", json::object(), false, false, {"setLaunchRequestErrorState"}, {},
       "[error] Application launch request received for unknown application type."},
      {"no type", nullptr, json::object(), true, false, {"setLaunchRequestErrorState"}, {},
       "[error] Application launch request received for unknown application type."},
      {"VPP queued on the Hub", "jamf-macapp-vpp", json::object(), true, false, {"setLaunchRequestErrorState"}, {},
       "[error] Launch request triggered by unsupported source"},
      {"VPP from the portal", "jamf-macapp-vpp", json::object(), false, false, {}, {"jamfVPPEnabledLaunch"},
       "[info] Jamf VPP launch request received."},
      {"store app", "jamf-macapp-store", json::object(), true, false, {}, {"jamfNonVPPLaunch"},
       "[info] Jamf non-VPP store launch request received."},
      {"ebook", "jamf-ebook", json::object(), false, false, {}, {"jamfEbookLaunch"},
       "[info] Jamf ebook launch request received."},
      {"policy", "jamf-policy", json::object(), true, false, {}, {"jamfPolicyLaunch"},
       "[info] Jamf policy launch request received."},
      {"deployment from the browser", "mac-deployment",
       {{"executable-name", "Fixture"}, {"download-url", "https://hub.example.edu/Fixture.dmg"}}, false, false,
       {"setLaunchRequestErrorState"}, {}, "[error] Mac deploy request triggered by untrusted source"},
      {"unknown product", "protocol", {{"product", "citrix"}, {"message", "vmware-view://h"}}, false, true,
       {"setUpdateNowState"}, {}, "[error] Protocol launch request received with unknown product."},
      {"Horizon given the newer client's scheme", "protocol",
       {{"product", "vmware-view"}, {"message", "horizon-client://h/desktop"}}, false, true, {},
       {"onVmwareAppLaunchError"}, "[error] URI Schema horizon-client is not permitted for product vmware-view."},
      {"Parallels message without a scheme", "protocol", {{"product", "parallels-rdp"}, {"message", "h/desktop"}},
       false, true, {}, {"onParallelsAppLaunchError"},
       "[error] URI Schema  is not permitted for product parallels-rdp."},
      {"Parallels without a message", "protocol", {{"product", "parallels-rdp"}}, false, true, {},
       {"onParallelsAppLaunchError"}, "[error] URI Schema  is not permitted for product parallels-rdp."},
      {"prlclient without product", "protocol", {{"message", "prlclient://h"}}, false, true, {},
       {"onVmwareAppLaunchError"}, "[error] Protocol launch request with unknown protocol received."},
      {"empty message, null product", "protocol", {{"product", nullptr}, {"message", ""}}, false, true, {},
       {"onVmwareAppLaunchError"}, "[error] Protocol launch request received with empty protocol message"},
      {"tuxclient without product", "protocol", {{"message", "tuxclient://h"}}, false, true,
       {"setParallelsLaunchingAppState"}, {"launchParallelsResource"}, "[info] Launching Parallels client via protocol."},
      {"Horizon", "protocol", {{"product", "vmware-view"}, {"message", "vmware-view://h/d"}}, true, true,
       {"setVmwareLaunchingAppState"}, {"launchVmwareResource"}, "[info] Launching Horizon client via protocol."},
      {"Parallels with prlclient", "protocol", {{"product", "parallels-rdp"}, {"message", "prlclient://h"}}, false,
       true, {"setParallelsLaunchingAppState"}, {"launchParallelsResource"}, "[info] Launching Parallels client via protocol."},
      {"Horizon without institution", "protocol", {{"product", "vmware-view"}, {"message", "vmware-view://h"}}, false,
       false, {"setVmwareLaunchingAppState", "setNoInstitutionIdFoundErrorState"}, {},
       "[info] Value of institution ID is ::(null)::"},
      {"Parallels without institution", "protocol", {{"message", "tuxclient://h"}}, false, false,
       {"setParallelsLaunchingAppState", "setParallelsNoInstitutionIdFoundErrorState"}, {},
       "[info] There is no cached versioning response."},
      {"WVD without institution", "microsoft-wvd", {{"message", "ignored"}}, false, false, {}, {"launchWVDClientMSRD"},
       "[info] There is no cached versioning response."},
  };
  // Both actions are routed the same way.
  for (const char* action : {"application-launch", "multi-launch"}) {
    // Each case gets its own LogCapture and LaunchFlows, so no states, handler calls, log text or
    // cached response carry over between cases or between the two actions.
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(action) + ": " + c.name);
      LogCapture log;
      LaunchFlows flows;
      // The response must be cached before the request is sent, because the versioning response at
      // hand is what the client launch receives.
      if (c.cached) flows.setVersioningResponse(kCached);
      const json request = launchRequest(action, c.type, c.data);

      flows.router.onLaunchRequestReceived(request, c.trusted);
      flows.settle();

      // Every route starts with the received state, so it is prepended here. A case with empty
      // states therefore expects that one state alone.
      std::vector<std::string> states = {"setLaunchingRequestReceivedState"};
      states.insert(states.end(), c.states.begin(), c.states.end());
      EXPECT_EQ(flows.frontEnd.states, states);
      EXPECT_EQ(handlerNames(flows), c.handlers);
      // The newline is appended so the expected text must end a log line. A shorter line cannot
      // match as the prefix of a longer one.
      EXPECT_TRUE(log.contains(c.logLine + "\n")) << log.text();
      // The request is rebuilt from the same json value and dumped the same way, so the key order
      // matches the logged body.
      EXPECT_TRUE(log.contains("[info] Launch request body: " + request["client-action-request"].dump()));
      // None of these routes may send anything to the helper.
      EXPECT_TRUE(flows.helper.requests().empty());
      // A handler gets the request body, and a client launch the versioning response at hand.
      for (const auto& call : flows.handlerCalls()) {
        // Calls whose names start with "on" are error callbacks and are not checked for a body.
        if (call.starts_with("on")) continue;
        const std::string expected = request["client-action-request"].dump();
        EXPECT_NE(call.find(" " + expected), std::string::npos) << call;
        if (call.starts_with("launch")) {
          // A launch call must end with the cached response, or with "{}" when nothing was cached.
          // For example, the uncached WVD row must end with " {}".
          EXPECT_TRUE(call.ends_with(" " + (c.cached ? kCached : json::object()).dump())) << call;
        }
      }
    }
  }
}

// The URI carries a Password query value and a user address. Neither may appear anywhere in the
// captured log, including the dumped request body.
TEST(LaunchRouting, CredentialsInTheBodyAreMaskedInTheLog) {
  LogCapture log;
  LaunchFlows flows;
  flows.router.onLaunchRequestReceived(
      launchRequest("application-launch", "protocol",
                    {{"product", "vmware-view"}, {"message", "vmware-view://h?Password=hunter2&user=ada.l@uni.edu"}}),
      false);
  flows.settle();
  EXPECT_EQ(log.text().find("hunter2"), std::string::npos) << log.text();
  EXPECT_EQ(log.text().find("ada.l@"), std::string::npos) << log.text();
}

// Like RouteCase, but states holds only what follows the received state, and installed decides
// whether "Fixture" is installed before the request.
struct LocalCase {
  const char* name;
  json data;
  bool installed;
  std::vector<std::string> states;
  std::string logLine;
};

TEST(LaunchRouting, LocalLaunchStartsAnInstalledApplication) {
  const std::vector<LocalCase> cases = {
      {"installed", {{"executable-name", "Fixture"}}, true, {"setLaunchingLocalAppState"},
       "[info] Successfully launched local application."},
      {"not installed", {{"executable-name", "Fixture"}}, false,
       {"setLaunchingLocalAppState", "setLocalLaunchErrorState"}, "[error] Failed to launch local application."},
      {"no name", {{"executable-name", ""}}, true, {"setLocalLaunchErrorState"},
       "[error] Failed to find app name in local app launch request."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    LaunchFlows flows;
    // Without installApp the executable cannot be found, which produces the "not installed"
    // failure.
    if (c.installed) flows.installApp("Fixture");
    // The window starts visible so the check after advance can tell whether a successful start hid
    // it.
    flows.model.setWindowVisibleValue(true);

    flows.router.onLaunchRequestReceived(launchRequest("application-launch", "mac-local-app-launch", c.data), false);
    flows.settle();

    std::vector<std::string> states = {"setLaunchingRequestReceivedState"};
    states.insert(states.end(), c.states.begin(), c.states.end());
    EXPECT_EQ(flows.frontEnd.states, states);
    EXPECT_TRUE(log.contains(c.logLine + "\n")) << log.text();
    // c.states.back() needs a non-empty list, which every case has. Success is read from the last
    // expected state: only the "installed" case ends on setLaunchingLocalAppState.
    const bool started = c.states.back() == "setLaunchingLocalAppState";
    if (started) {
      EXPECT_TRUE(flows.waitForStart());
      EXPECT_EQ(flows.executableName.get(), "Fixture");
    }
    // Success hides the window a second later; an error keeps it up.
    flows.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(flows.model.windowVisibleValue(), !started);
  }
}

// When the named application is already installed, a deployment runs it like a local launch. No
// download is requested and no status file is written.
TEST(LaunchRouting, DeploymentOfAnInstalledApplicationStartsItAndAsksTheHelperNothing) {
  LogCapture log;
  LaunchFlows flows;
  flows.installApp("Fixture");
  flows.router.onLaunchRequestReceived(
      launchRequest("application-launch", "mac-deployment",
                    {{"executable-name", "Fixture"}, {"download-url", "https://hub.example.edu/Fixture.dmg"}}),
      true);
  flows.settle();
  EXPECT_TRUE(flows.waitForStart());
  EXPECT_TRUE(flows.helper.requests().empty());
  EXPECT_FALSE(std::filesystem::exists(flows.statusFile()));
  // No processed or error state follows the received state on this path.
  EXPECT_EQ(flows.frontEnd.states, std::vector<std::string>{"setLaunchingRequestReceivedState"});
  EXPECT_TRUE(log.contains("[info] Mac-deploy request received.\n"));
  EXPECT_TRUE(log.contains("[info] Successfully launched local application.\n"));
}

// Each case drops one of the two required fields. Both cases end in the download error state with
// no helper request, and the reason is logged at info level.
TEST(LaunchRouting, DeploymentWithoutNameOrUrlEndsInTheDownloadErrorState) {
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"download-url", "https://hub.example.edu/Fixture.dmg"}}, "[info] Failed to find executable name"},
      {{{"executable-name", "Fixture"}}, "[info] Failed to find download URL"},
  };
  // The expected log line doubles as the trace label, so a failure names the case.
  for (const auto& [data, line] : cases) {
    SCOPED_TRACE(line);
    LogCapture log;
    LaunchFlows flows;
    flows.router.onLaunchRequestReceived(launchRequest("application-launch", "mac-deployment", data), true);
    flows.settle();
    EXPECT_EQ(flows.frontEnd.states,
              (std::vector<std::string>{"setLaunchingRequestReceivedState", "setDownloadFileErrorState"}));
    EXPECT_TRUE(log.contains(line + "\n")) << log.text();
    EXPECT_TRUE(flows.helper.requests().empty());
  }
}

// The status file is written with "initiated" before the helper gets its single external_download
// command. After that, the test drives the outcome by writing the status file and advancing the
// clock.
TEST(LaunchRouting, DeploymentHandsTheDownloadToTheHelperAndFollowsTheStatusFile) {
  LogCapture log;
  LaunchFlows flows;
  flows.router.onLaunchRequestReceived(
      launchRequest("application-launch", "mac-deployment",
                    {{"executable-name", "Fixture"}, {"download-url", "https://hub.example.edu/Fixture.dmg"}}),
      true);
  flows.settle();

  EXPECT_EQ(flows.frontEnd.states,
            (std::vector<std::string>{"setLaunchingRequestReceivedState", "setLaunchingRequestProcessedState"}));
  EXPECT_EQ(flows.activity(), "Lumivane is deploying application");
  // The status file is a property list that records which deployment it belongs to.
  EXPECT_EQ(plist::readFile(flows.statusFile()), json({{"status", "initiated"}, {"deployment", "Fixture"}}));
  const auto sent = flows.helper.requests();
  // Guards sent[0] below; without it, an empty list would be indexed.
  ASSERT_GE(sent.size(), 1u);
  // The request is compared as parsed JSON, so key order and spacing in the sent text do not
  // matter.
  EXPECT_EQ(json::parse(sent[0]), json({{"command", "external_download"},
                                        {"fileUrl", "https://hub.example.edu/Fixture.dmg"},
                                        {"appName", "Fixture"},
                                        {"statusFile", flows.statusFile().string()}}));
  EXPECT_TRUE(log.contains("[info] Finished processing launch request.\n"));
  EXPECT_EQ(flows.executableName.get(), "Fixture");

  // While the helper works nothing changes; its failure ends the deployment.
  flows.writeStatus({{"status", "downloadCompleted"}});
  // Ten seconds with "downloadCompleted" in the file must leave the processed state in place.
  flows.advance(std::chrono::seconds(10));
  EXPECT_EQ(flows.frontEnd.states.back(), "setLaunchingRequestProcessedState");
  // After "downloadFailed", two seconds are enough for the deploy error, the removal of the status
  // file and the reset of the activity text.
  flows.writeStatus({{"status", "downloadFailed"}});
  flows.advance(std::chrono::seconds(2));
  EXPECT_EQ(flows.frontEnd.states.back(), "setDeployErrorState");
  EXPECT_FALSE(std::filesystem::exists(flows.statusFile()));
  EXPECT_EQ(flows.activity(), "Lumivane is running");
  // Besides the download itself the helper was only asked whether the job is still at work.
  EXPECT_EQ(flows.helper.commandCount("external_download"), 1u);
  // The total may be one download plus any number of job_state queries; any other command would
  // break this equality.
  EXPECT_EQ(flows.helper.requests().size(), 1u + flows.helper.commandCount("job_state"));
}

// A file sits where the private status folder should be, so the status file cannot be written. The
// deployment fails before any helper request.
TEST(LaunchRouting, DeploymentWithoutAUsableStatusFolderAsksTheHelperNothing) {
  LogCapture log;
  LaunchFlows flows;
  // Where the user's private folder belongs stands something else.
  flows.root.write("/tmp/lumivane-student", "not a folder");
  flows.router.onLaunchRequestReceived(
      launchRequest("application-launch", "mac-deployment",
                    {{"executable-name", "Fixture"}, {"download-url", "https://hub.example.edu/Fixture.dmg"}}),
      true);
  // The clock is advanced rather than calling settle, giving the failure path four seconds of test
  // time to reach the error state.
  flows.advance(std::chrono::seconds(4));
  EXPECT_TRUE(flows.helper.requests().empty());
  EXPECT_EQ(flows.frontEnd.states.back(), "setDeployErrorState");
  EXPECT_EQ(flows.activity(), "Lumivane is running");
  EXPECT_TRUE(log.contains("[error] Failed to write the deployment status file")) << log.text();
}

// ---- the versioning response, from a real Hub

class RoutingWithHub : public ::testing::Test {
 protected:
  // Writes the institution id into the user configuration and the hub's base URL into the admin
  // property list. The router then has both without any helper lookup.
  void SetUp() override {
    std::filesystem::create_directories(flows.root / "/Users/student/Library/Preferences");
    // An ASSERT in SetUp stops the test there if either write fails, so no test runs without the
    // configuration.
    ASSERT_TRUE(Utilities(flows.paths, nullptr).writeToUserConfigurationFile("institution-id", "demo-university"));
    // The Hub is known, so no lookup through the helper is needed.
    std::filesystem::create_directories(flows.root / "/Library/Preferences");
    ASSERT_TRUE(plist::writeFileAtomically(flows.root / "/Library/Preferences/com.lumivane.admin.plist",
                                           {{"environment", {{"BaseUrl", hubUrl()}}}}));
  }
  std::string hubUrl() const { return hub.institution("demo-university")["hub-url"].get<std::string>(); }
  std::size_t versionRequests() const { return hub.requestsTo("version").size(); }
  void launch(const json& type, const json& data) {
    flows.router.onLaunchRequestReceived(launchRequest("application-launch", type, data), false);
    flows.settle();
  }

  LaunchFlows flows;
  // Members are initialized in declaration order, and flows comes first, so flows.root exists when
  // the hub is built under it.
  test::Hubsim hub{flows.root / "/hubsim", false};
};

// The first launch finds no cached response, asks the hub once, caches the answer and passes it to
// the client launch. The second launch reuses the cached answer.
TEST_F(RoutingWithHub, MissingResponseIsLoadedOnceCachedAndHandedToTheClient) {
  const json versioning = {{"vmware-view-mac", {{"minimum-version", "8.10"}}}};
  hub.cli({"institution", "versioning", "demo-university", "--json", versioning.dump()});
  launch("protocol", {{"product", "vmware-view"}, {"message", "vmware-view://h"}});
  EXPECT_EQ(flows.versioningResponse(), versioning);
  ASSERT_EQ(flows.handlerCalls().size(), 1u);
  EXPECT_TRUE(flows.handlerCalls()[0].starts_with("launchVmwareResource ")) << flows.handlerCalls()[0];
  EXPECT_TRUE(flows.handlerCalls()[0].ends_with(" " + versioning.dump())) << flows.handlerCalls()[0];
  // Exactly one request to the version endpoint proves the response was fetched only once.
  EXPECT_EQ(versionRequests(), 1u);

  // Cached now: the next launch asks the Hub nothing.
  launch("microsoft-wvd", json::object());
  EXPECT_EQ(versionRequests(), 1u);
  ASSERT_EQ(flows.handlerCalls().size(), 2u);
  EXPECT_TRUE(flows.handlerCalls()[1].ends_with(" " + versioning.dump())) << flows.handlerCalls()[1];
}

// The hub is given an empty JSON object as the versioning document for the institution.
TEST_F(RoutingWithHub, EmptyResponseEndsInTheClientsLaunchError) {
  LogCapture log;
  hub.cli({"institution", "versioning", "demo-university", "--json", "{}"});
  launch("protocol", {{"message", "tuxclient://h"}});
  // The Parallels path ends in its error callback, and no launch handler receives a body.
  EXPECT_EQ(flows.handlerCalls(), std::vector<std::string>{"onParallelsAppLaunchError"});
  // The Hub's empty document counts as no response at all.
  EXPECT_TRUE(log.contains("[info] Versioning Response IS (null)\n")) << log.text();
  // Unlike the uncached row in the routing table, no institution error state follows here, because
  // the institution is configured.
  EXPECT_EQ(flows.frontEnd.states,
            (std::vector<std::string>{"setLaunchingRequestReceivedState", "setParallelsLaunchingAppState"}));
}

}  // namespace
}  // namespace lv
