// "lvctl hub versioning" against a real hubsim.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

using nlohmann::json;

// Parameterised on transport: false runs hubsim over plain HTTP, and true runs it over HTTPS. The
// same flag decides whether lvctl is given the simulator's CA file through LUMIVANE_EXTRA_CA_FILE.
class LvctlHubTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // The simulator lives under the fresh temporary root, so every test starts with an empty
    // request log.
    sim_ = std::make_unique<test::Hubsim>(root_.path() / "hubsim", GetParam());
    std::filesystem::create_directories(root_ / "/Users/tester/Library/Preferences");
    std::filesystem::create_directories(root_ / "/Library/Preferences");
    // The admin preferences point CentralApi at the simulator's URL, which is how lvctl reaches it
    // for the institution lookup.
    ASSERT_TRUE(plist::writeFileAtomically(root_ / "/Library/Preferences/com.lumivane.admin.plist",
                                           {{"environment", {{"CentralApi", sim_->url()}, {"BaseUrl", ""}}}}));
  }

  // The built lvctl runs with "--root" first, so every path it reads resolves under the temporary
  // root. Stderr is captured so that failed assertions can print it. The console user is fixed to
  // "tester", which matches the preferences folder made in SetUp.
  ProcessResult lvctl(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--root", root_.path().string()};
    all.insert(all.end(), args.begin(), args.end());
    ProcessOptions options;
    options.captureStderr = true;
    options.extraEnvironment = {{"LUMIVANE_CONSOLE_USER", "tester"}};
    if (GetParam()) options.extraEnvironment["LUMIVANE_EXTRA_CA_FILE"] = sim_->caFile().string();
    PosixProcessRunner runner;
    return runner.run(test::builtProgram("tools/lvctl/lvctl").string(), all, options);
  }

  test::TempRoot root_;
  std::unique_ptr<test::Hubsim> sim_;
};

// Instances are named "http" and "https" after the parameter, so a failure shows which transport
// broke.
INSTANTIATE_TEST_SUITE_P(Transport, LvctlHubTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

TEST_P(LvctlHubTest, PrintsTheDecryptedVersioningResponse) {
  auto result = lvctl({"hub", "versioning", "demo-university"});

  ASSERT_EQ(result.exitStatus, 0) << result.errorOutput;
  auto printed = json::parse(result.output);
  EXPECT_EQ(printed["vmware-view-mac"]["download-urls"]["x64"], sim_->url() + "/files/VMware-Horizon-Client.dmg");
  EXPECT_EQ(printed["app-manager-mac"]["minimum-version"], "1.0.0");
  // Looked up through the central API, then asked the Hub.
  EXPECT_EQ(sim_->requestsTo("institution").size(), 1u);
  // Each endpoint is asked exactly once, so the command makes no retries or extra lookups on
  // success.
  EXPECT_EQ(sim_->requestsTo("version").size(), 1u);
}

TEST_P(LvctlHubTest, FailsWithExitOneWhenTheHubRefuses) {
  // Only the version endpoint is faulted, so demo-university is still looked up and the refusal
  // comes from the Hub's own reply.
  sim_->fault("version", {"result=failure"});

  auto unknown = lvctl({"hub", "versioning", "no-such-institution"});
  auto refused = lvctl({"hub", "versioning", "demo-university"});

  EXPECT_EQ(unknown.exitStatus, 1);
  EXPECT_EQ(refused.exitStatus, 1);
  // A refusal prints nothing on stdout, so a caller that parses the output never sees partial
  // JSON.
  EXPECT_TRUE(refused.output.empty());
}

}  // namespace
}  // namespace lv
