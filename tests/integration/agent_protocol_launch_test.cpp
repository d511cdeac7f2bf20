// A portal's "protocol" launch through the whole system while its remote-desktop client is
// missing: hubsim mints the URL and serves the client's installer, the headless agent routes
// it and polls the status file on the real clock, the real helper installs the client as
// root, and the open stand-in records the resource URL the agent hands to the desktop.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/PropertyList.h"
#include "support/AgentHarness.h"
#include "support/FixtureClients.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;
using test::FixtureClient;

constexpr char kUser[] = "nobody";  // the helper writes status files for a real user only

class AgentProtocolLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0 || ::getpwnam(kUser) == nullptr) GTEST_SKIP() << "needs root and the user " << kUser;
  }
  void TearDown() override {
    if (h) test::stopProcessesUnder(h->root().path());
  }

  // Hubsim is up and serves the client's installer of `version` as the minimum; the agent
  // starts only then, so its first versioning document already names it.
  void start(FixtureClient client, const std::string& version) {
    if (h) test::stopProcessesUnder(h->root().path());
    h.reset();  // one machine at a time
    fs::remove(openLog());
    h = std::make_unique<AgentHarness>(AgentOptions{
        .environment = {{"LUMIVANE_CONSOLE_USER", kUser},
                        {"LUMIVANE_HDIUTIL_TOOL", test::builtProgram("tools/standins/hdiutil").string()},
                        {"LUMIVANE_INSTALLER_TOOL", test::builtProgram("tools/standins/installer").string()},
                        {"LUMIVANE_OPEN_TOOL", test::builtProgram("tools/standins/open").string()},
                        {"LUMIVANE_OPEN_LOG", openLog().string()}},
        .startAgent = false});
    const auto& info = test::infoOf(client);
    test::packClientInstaller(h->root(), client, version, h->hubState() / "files" / info.installerFile);
    h->hubsim({"institution", "client", "demo-university", info.versioningKey, "--minimum-version", version,
               "--file", info.installerFile});
    // The user's institution, whose versioning document names the client.
    h->root().write("/Users/nobody/Library/Preferences/com.lumivane.user.plist",
                    *plist::toXml({{"institution-id", "demo-university"}}));
    h->startAgent();
  }

  fs::path openLog() const { return records.path() / "open.log"; }
  std::vector<std::string> openedUrls() const {
    std::vector<std::string> urls;
    std::ifstream in(openLog());
    for (std::string line; std::getline(in, line);) urls.push_back(line);
    return urls;
  }
  fs::path statusFile() const { return h->root() / "/tmp/lumivane-nobody/lv-status.plist"; }
  std::optional<std::string> installedVersion(FixtureClient client) const {
    return test::installedVersion(h->root(), client);
  }

  test::TempRoot records;  // outside the agent's root: what the stand-ins record
  std::unique_ptr<AgentHarness> h;
};

// The minted URL reaches routing from the browser; the missing client is installed from
// the Hub's installer through the helper, the status file is polled to its end and removed,
// and the resource URL is opened. Horizon is opened until its client runs: the test starts
// it as the URL handler would once the URL has been opened.
TEST_F(AgentProtocolLaunch, MissingClientIsInstalledFromTheHubThenTheResourceIsOpened) {
  struct Case {
    FixtureClient client;
    const char* product;
    const char* message;
    const char* version;
    const char* launchingState;
    const char* installingState;
    const char* errorState;
  };
  const Case cases[] = {
      {FixtureClient::Parallels, "parallels-rdp", "tuxclient://farm.example/app?name=Calc", "19.4",
       "setParallelsLaunchingAppState", "setParallelsInstallingOrUpdatingState", "setParallelsLaunchErrorState"},
      {FixtureClient::VMwareHorizon, "vmware-view", "vmware-view://desk.example/pool?action=start-session", "2406",
       "setVmwareLaunchingAppState", "setVmwareInstallingOrUpdatingState", "setVmwareLaunchErrorState"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    ASSERT_NO_FATAL_FAILURE(start(c.client, c.version));
    ASSERT_FALSE(installedVersion(c.client));
    const auto mark = h->lineCount();

    const std::string url = h->mint("application-launch", {{"product", c.product}, {"message", c.message}},
                                    {"--member", "application-type=\"protocol\""});
    const auto handed = h->openUrl(url);
    ASSERT_EQ(handed.exitStatus, 0) << handed.errorOutput;

    std::size_t installing = 0;
    ASSERT_TRUE(h->waitForState(c.installingState, mark, test::kProcessDeadline, &installing));
    ASSERT_TRUE(test::waitUntil([&] { return !openedUrls().empty(); })) << h->agentLog() << h->helperLog();
    EXPECT_EQ(installedVersion(c.client), c.version);
    EXPECT_EQ(test::countOf(h->helperLog(), "download : "), 1u) << h->helperLog();
    if (c.client == FixtureClient::VMwareHorizon) ASSERT_TRUE(test::startClient(h->root(), c.client));
    // The installing activity leaves the menu once the launch has succeeded.
    ASSERT_TRUE(h->waitForIdleMenu(installing)) << "the launch ended";
    EXPECT_FALSE(fs::exists(statusFile()));
    const auto urls = openedUrls();
    ASSERT_FALSE(urls.empty());
    for (const auto& opened : urls) EXPECT_EQ(opened, c.message);

    const auto states = h->statesSince(mark);
    const auto at = [&](const std::string& name) { return std::find(states.begin(), states.end(), name); };
    EXPECT_NE(at("setLaunchingRequestReceivedState"), states.end());
    EXPECT_LT(at(c.launchingState), at(c.installingState)) << "routed, then installing";
    EXPECT_NE(at(c.installingState), states.end());
    EXPECT_EQ(at(c.errorState), states.end());
  }
}

}  // namespace
}  // namespace lv
