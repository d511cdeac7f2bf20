// Launch requests through the whole system: hubsim queues and serves, the headless agent
// routes and tracks, the real helper downloads and installs as root, the stand-in tools
// make and open the images, and the deployed application really starts.
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "support/AgentHarness.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;
using test::countOf;

constexpr char kUser[] = "nobody";  // the helper writes status files for a real user only

class AgentLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam(kUser) == nullptr) GTEST_SKIP() << "needs root and the user " << kUser;
  }
  void TearDown() override {
    // The started application runs on its own; it goes with the test.
    if (const auto pid = appPid()) {
      ::kill(*pid, SIGKILL);
      ::waitpid(*pid, nullptr, 0);
    }
  }

  // `prepare` sets up the root before the agent starts.
  void start(std::map<std::string, std::string> extra = {}, const std::function<void()>& prepare = {}) {
    std::map<std::string, std::string> env = {
        {"LUMIVANE_CONSOLE_USER", kUser},
        {"LUMIVANE_HDIUTIL_TOOL", test::builtProgram("tools/standins/hdiutil").string()},
        {"LUMIVANE_INSTALLER_TOOL", test::builtProgram("tools/standins/installer").string()}};
    for (auto& [key, value] : extra) env[key] = value;
    h = std::make_unique<AgentHarness>(AgentOptions{.environment = env, .startAgent = false});
    if (prepare) prepare();
    h->startAgent();
  }

  // A Mac that Jamf manages: its tool where the agent looks for it (the stand-in the helper
  // runs), and the user's institution, whose versioning document the agent caches at start.
  void makeJamfManaged() {
    const auto tool = h->root() / "/usr/local/jamf/bin/jamf";
    fs::create_directories(tool.parent_path());
    fs::create_symlink(test::builtProgram("tools/standins/jamf"), tool);
    h->root().write(std::string("/Users/") + kUser + "/Library/Preferences/com.lumivane.user.plist",
                    *plist::toXml({{"institution-id", "demo-university"}}));
  }

  // A bundle whose executable notes its process id and keeps running.
  void makeApp(const std::string& folder, const std::string& name) {
    const std::string base = folder + "/" + name + ".app/Contents/";
    h->root().write(base + "Info.plist", *plist::toXml({{"CFBundleIdentifier", "com.example.fixture"},
                                                        {"CFBundleExecutable", "run"}}));
    const auto exe = h->root().write(
        base + "MacOS/run", "#!/bin/sh\necho $$ > '" + pidFile().string() + ".tmp'\nmv '" + pidFile().string() +
                                ".tmp' '" + pidFile().string() + "'\nexec /bin/sleep 600\n");
    fs::permissions(exe, fs::perms::owner_all);
  }
  fs::path pidFile() const { return h->root() / "/app.pid"; }
  std::optional<pid_t> appPid() const {
    if (!h || !fs::exists(pidFile())) return std::nullopt;
    return static_cast<pid_t>(std::stol(h->root().read("/app.pid")));
  }
  // Waits (bounded) for the application to have started, and says whether it still runs.
  bool appRunning() const {
    for (int i = 0; i < 6000 && !appPid(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto pid = appPid();
    return pid && ::kill(*pid, 0) == 0;
  }

  // An image of the folder, served by hubsim under `name`.
  void serveImage(const std::string& folder, const std::string& name, const std::string& licence = "") {
    fs::create_directories(h->hubState() / "files");
    std::vector<std::string> args = {test::builtProgram("tools/standins/hdiutil").string(), "create", "-srcfolder",
                                     (h->root() / folder).string()};
    if (!licence.empty()) args.insert(args.end(), {"-license", h->root().write("/licence.txt", licence).string()});
    args.push_back((h->hubState() / "files" / name).string());
    const auto made = h->run(args, {{"LUMIVANE_ROOT", h->root().path().string()}});
    ASSERT_EQ(made.exitStatus, 0) << made.errorOutput;
  }

  // Queues a deployment on the Hub and hands its retrieve-message URL to the agent: the
  // request reaches routing from the trusted source.
  void deployFromHub(const std::string& name, const std::string& file) {
    const json queued = json::parse(h->hubsim(
        {"queue", "application-launch", "--member", "application-type=\"mac-deployment\"", "--data",
         json{{"executable-name", name}, {"download-url", "{base}/files/" + file}}.dump()}));
    const auto run = h->openUrl(queued["url"].get<std::string>());
    ASSERT_EQ(run.exitStatus, 0) << run.errorOutput;
  }

  fs::path statusFile() const { return h->root() / "/tmp/lumivane-nobody/lv-status.plist"; }
  std::unique_ptr<AgentHarness> h;
};

TEST_F(AgentLaunch, DeploymentIsDownloadedInstalledAndStarted) {
  start();
  makeApp("/volume", "Fixture");
  serveImage("/volume", "Fixture.dmg");
  const auto mark = h->lineCount();

  deployFromHub("Fixture", "Fixture.dmg");

  ASSERT_TRUE(appRunning()) << h->agentLog();
  ASSERT_TRUE(h->waitForLog("Successfully launched local application."));
  EXPECT_TRUE(fs::exists(h->root() / "/Applications/Fixture.app/Contents/MacOS/run"));
  EXPECT_EQ(countOf(h->helperLog(), "\"command\": \"external_download\""), 1u) << h->helperLog();
  EXPECT_FALSE(fs::exists(statusFile()));
  EXPECT_TRUE(h->waitForIdleMenu(mark));
  const auto states = h->statesSince(mark);
  EXPECT_NE(std::find(states.begin(), states.end(), "setLaunchingRequestProcessedState"), states.end());
  EXPECT_EQ(std::find(states.begin(), states.end(), "setDeployErrorState"), states.end());
  // The window goes once the application runs.
  EXPECT_TRUE(h->waitForLine([](const json& j) { return j == json{{"event", "window"}, {"visible", false}}; }, mark));
}

TEST_F(AgentLaunch, LicensedImageIsInstalledOnceTheAgreementIsAccepted) {
  start({{"LUMIVANE_EULA_ANSWER", "Agree"}});
  makeApp("/volume", "Licensed");
  serveImage("/volume", "Licensed.dmg", "LICENCE\nYou agree to everything.\n");
  const auto mark = h->lineCount();

  deployFromHub("Licensed", "Licensed.dmg");

  const auto shown = h->waitForLine(
      [](const json& j) { return j.value("event", "") == "window" && j.value("name", "") == "eula"; }, mark);
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["texts"]["eula"], "LICENCE\nYou agree to everything.\n");
  ASSERT_TRUE(appRunning()) << h->agentLog() << h->helperLog();
  EXPECT_EQ(countOf(h->helperLog(), "\"command\": \"install_licensed_dmg\""), 1u) << h->helperLog();
  ASSERT_TRUE(h->waitForLog("Successfully launched local application."));
  EXPECT_FALSE(fs::exists(statusFile()));
  EXPECT_NE(countOf(h->agentLog(), "External App installation failed."), 0u);
  const auto states = h->statesSince(mark);
  EXPECT_NE(std::find(states.begin(), states.end(), "setLaunchPackageDeployingState"), states.end());
  EXPECT_EQ(std::find(states.begin(), states.end(), "setDeployErrorState"), states.end());
}

TEST_F(AgentLaunch, DecliningTheAgreementEndsTheDeploymentWithoutInstalling) {
  start({{"LUMIVANE_EULA_ANSWER", "Disagree"}});
  makeApp("/volume", "Licensed");
  serveImage("/volume", "Licensed.dmg", "LICENCE\n");
  const auto mark = h->lineCount();

  deployFromHub("Licensed", "Licensed.dmg");

  ASSERT_TRUE(h->waitForShownState("setDeployErrorState", mark)) << h->agentLog();
  EXPECT_TRUE(h->waitForIdleMenu(mark));
  EXPECT_EQ(countOf(h->helperLog(), "install_licensed_dmg"), 0u) << h->helperLog();
  EXPECT_FALSE(fs::exists(h->root() / "/Applications/Licensed.app"));
  EXPECT_FALSE(appPid());
}

TEST_F(AgentLaunch, DeploymentOfAnInstalledAppStartsItWithoutTheHelper) {
  start();
  makeApp("/Applications", "Fixture");
  deployFromHub("Fixture", "Fixture.dmg");
  ASSERT_TRUE(appRunning()) << h->agentLog();
  ASSERT_TRUE(h->waitForLog("Successfully launched local application."));
  EXPECT_EQ(countOf(h->helperLog(), "external_download"), 0u) << h->helperLog();
  EXPECT_FALSE(fs::exists(statusFile()));
}

TEST_F(AgentLaunch, RequestsFromTheWrongSourceOrWithTheWrongSchemeAreRefused) {
  start();
  struct Case {
    const char* name;
    bool queued;  // through the Hub (trusted) or the URL scheme
    json member;
    json data;
    std::string logLine;
    std::string state;  // empty: the outcome belongs to the client's callback
  };
  const std::vector<Case> cases = {
      {"VPP queued on the Hub", true, "jamf-macapp-vpp", json::object(),
       "Launch request triggered by unsupported source", "setLaunchRequestErrorState"},
      {"deployment from the browser", false, "mac-deployment",
       {{"executable-name", "Fixture"}, {"download-url", "{base}/files/Fixture.dmg"}},
       "Mac deploy request triggered by untrusted source", "setLaunchRequestErrorState"},
      {"newer Horizon scheme", false, "protocol", {{"product", "vmware-view"}, {"message", "horizon-client://h/d"}},
       "URI Schema horizon-client is not permitted for product vmware-view.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mark = h->lineCount();
    const auto logMark = h->logSize();
    const std::vector<std::string> args = {c.queued ? "queue" : "mint", "application-launch", "--member",
                                           "application-type=" + c.member.dump(), "--data", c.data.dump()};
    std::string url = h->hubsim(args);
    if (c.queued) url = json::parse(url)["url"].get<std::string>();
    while (!url.empty() && url.back() == '\n') url.pop_back();
    ASSERT_EQ(h->openUrl(url).exitStatus, 0);
    ASSERT_TRUE(h->waitForLog(c.logLine, logMark)) << h->agentLog().substr(logMark);
    if (!c.state.empty()) {
      EXPECT_TRUE(h->waitForShownState(c.state, mark));
    }
  }
  EXPECT_EQ(countOf(h->helperLog(), "external_download"), 0u);
}

// The Jamf resources of the portal, each from a minted URL: the policy and the inventory
// update run through the helper and the jamf stand-in (taking a moment, so the bar is seen
// moving), the store apps and books go to the open tool.
TEST_F(AgentLaunch, JamfResourcesRunFromThePortal) {
  test::TempRoot records;  // outside the agent's root: what the stand-ins record
  const auto openLog = records / "/open";
  const auto jamfLog = records / "/jamf";
  start({{"LUMIVANE_OPEN_TOOL", test::builtProgram("tools/standins/open").string()},
         {"LUMIVANE_OPEN_LOG", openLog.string()},
         {"LUMIVANE_JAMF_RECORD", jamfLog.string()},
         {"LUMIVANE_JAMF_POLICIES", "7"},
         {"LUMIVANE_JAMF_DELAY", "1"}},
        [this] { makeJamfManaged(); });
  const auto recorded = [](const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  struct Case {
    const char* type;
    json data;
    std::vector<std::string> vppFault;  // scripts hubsim's deployment answer
    std::vector<std::string> jamfStates;
    std::string logLine;
    std::optional<json> toolCall;       // the jamf tool's arguments, run with the bar filling
    std::optional<std::string> opened;  // the URL the open tool is given
    std::optional<std::string> message;  // shown in the window
    bool windowStays;                    // or it goes once the launch is handed on
  };
  const std::vector<Case> cases = {
      {"jamf-policy",
       {{"policy_id", "7"}, {"username", "student"}, {"show_success", true}, {"success_msg", "Printer added.\\nDone."}},
       {},
       {"setJamfPolicySuccessMsg"},
       // The log writes a line break in a message as backslash-n.
       "Jamf policy returns: Checking for policy ID 7...\\nExecuting Policy 7",
       json{"policy", "-id", "7", "-username", "student"},
       std::nullopt,
       "Printer added.\nDone.",
       true},
      {"jamf-macapp-vpp",
       {{"base_url", "{base}"},  // hubsim answers deployments at its root
        {"launch_uri", "/jamf/launch/com.example.keynote"},
        {"bundle_id", "com.example.keynote"},
        {"user_level_mdm_required", false},
        {"wait_for_installation", false}},
       {"result=failure", "code=4"},
       {"setJamfDeploymentRequested", "setJamfUpdatingDeployment", "setJamfDeploymentRequestedNoAutoStart"},
       "Jamf recon executed. Returning: Retrieving inventory",
       json{"recon"},
       std::nullopt,
       std::nullopt,
       true},
      {"jamf-macapp-store",
       {{"resource_url", "https://apps.apple.com/app/pages/id409201541"},
        {"bundle_id", "com.example.pages"},
        {"wait_for_installation", false}},
       {},
       {"setJamfInstallFromStoreNoAutoStart"},
       "Jamf is launching app store: macappstore://apps.apple.com/app/pages/id409201541",
       std::nullopt,
       "macappstore://apps.apple.com/app/pages/id409201541",
       std::nullopt,
       true},
      {"jamf-ebook",
       {{"resource_url", "https://books.apple.com/book/id1444"}, {"resource_type", "store"}},
       {},
       {},
       "Jamf is launching ebook from the store: itms-bookss://books.apple.com/book/id1444",
       std::nullopt,
       "itms-bookss://books.apple.com/book/id1444",
       std::nullopt,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    if (!c.vppFault.empty()) {
      std::vector<std::string> args = {"fault", "set", "vpp"};
      args.insert(args.end(), c.vppFault.begin(), c.vppFault.end());
      h->hubsim(args);
    }
    const auto vppRequests = h->hubRequests("vpp").size();
    const auto toolCalls = recorded(jamfLog).size();
    const auto opened = recorded(openLog).size();
    const auto mark = h->lineCount();
    const auto logMark = h->logSize();
    const auto url = h->mint("application-launch", c.data, {"--member", "application-type=" + json(c.type).dump()});
    ASSERT_EQ(h->openUrl(url).exitStatus, 0);

    ASSERT_TRUE(h->waitForLog(c.logLine, logMark)) << h->agentLog().substr(logMark);
    ASSERT_TRUE(h->waitForState("setLaunchingRequestReceivedState", mark));
    if (!c.jamfStates.empty()) ASSERT_TRUE(h->waitForShownState(c.jamfStates.back(), mark));
    std::vector<std::string> jamfStates;
    for (const auto& s : h->statesSince(mark))
      if (s.rfind("setJamf", 0) == 0) jamfStates.push_back(s);
    EXPECT_EQ(jamfStates, c.jamfStates);
    if (c.message) EXPECT_EQ(h->modelValue("additionalInformationValue", mark), json(*c.message));

    // The deployment is asked of the Hub at the launch URI, the volume-licence app only.
    const auto vpp = h->hubRequests("vpp");
    ASSERT_EQ(vpp.size(), vppRequests + (c.vppFault.empty() ? 0 : 1));
    if (!c.vppFault.empty()) EXPECT_EQ(vpp.back()["path"], "/jamf/launch/com.example.keynote");

    const auto calls = recorded(jamfLog);
    if (c.toolCall) {
      ASSERT_EQ(calls.size(), toolCalls + 1);
      EXPECT_EQ(json::parse(calls.back()), *c.toolCall);
      // Partly filled while the tool runs, full once it has answered.
      std::vector<double> bar;
      for (const auto& j : h->linesSince(mark))
        if (j.is_object() && j.value("event", "") == "model" && j.value("member", "") == "progressBarValue" &&
            j["value"].is_number())
          bar.push_back(j["value"].get<double>());
      ASSERT_FALSE(bar.empty());
      EXPECT_TRUE(std::any_of(bar.begin(), bar.end(), [](double v) { return v > 0 && v < 100; }));
      EXPECT_EQ(bar.back(), 100.0);
    } else {
      EXPECT_EQ(calls.size(), toolCalls) << "the jamf tool is not run";
    }

    if (c.opened) {
      ASSERT_TRUE(test::waitUntil([&] { return recorded(openLog).size() > opened; }));
      const auto urls = recorded(openLog);
      ASSERT_EQ(urls.size(), opened + 1);
      EXPECT_EQ(urls.back(), *c.opened);
    } else {
      EXPECT_EQ(recorded(openLog).size(), opened) << "nothing is opened";
    }

    const auto hidden = [](const json& j) { return j == json{{"event", "window"}, {"visible", false}}; };
    if (c.windowStays) {
      EXPECT_FALSE(h->waitForLine(hidden, mark, std::chrono::milliseconds(0)));
    } else {
      EXPECT_TRUE(h->waitForLine(hidden, mark));
    }
  }
  EXPECT_EQ(countOf(h->helperLog(), "\"command\": \"jamf_policy\""), 1u) << h->helperLog();
  EXPECT_EQ(countOf(h->helperLog(), "\"command\": \"jamf_recon\""), 1u) << h->helperLog();
  // Every launch found Jamf usable: none refreshed the cache or ended in the Jamf error.
  EXPECT_EQ(countOf(h->agentLog(), "no cached versioning response"), 0u);
  const auto states = h->statesSince(0);
  EXPECT_EQ(std::find(states.begin(), states.end(), "setJamfError"), states.end());
}

}  // namespace
}  // namespace lv
