#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "core/crypto/Base64.h"
#include "platform/PropertyList.h"
#include "support/AgentHarness.h"

namespace lv {
namespace {

using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;

bool statusItemLine(const json& j, bool present) {
  return j.value("event", "") == "statusItem" && j.value("present", !present) == present;
}

// A running "Lumivane Updater" takes the agent's icon out of the menu bar until it quits.
TEST(AgentLifecycle, StatusItemIsAwayWhileTheUpdaterRuns) {
  AgentHarness h;
  const auto bundle = h.root() / "/Applications/Lumivane Updater.app";
  std::filesystem::create_directories(bundle / "Contents/MacOS");
  ASSERT_TRUE(plist::writeFileAtomically(
      bundle / "Contents/Info.plist",
      {{"CFBundleIdentifier", "com.lv.uk.Updater"}, {"CFBundleExecutable", "Lumivane Updater"}}));
  const auto executable = bundle / "Contents/MacOS/Lumivane Updater";
  std::filesystem::copy_file("/bin/sleep", executable);

  const auto mark = h.lineCount();
  std::string program = executable.string();
  char seconds[] = "60";
  char* argv[] = {program.data(), seconds, nullptr};
  // Started for this agent's machine, as the agent's own "Update now" starts it.
  std::string rootSetting = "LUMIVANE_ROOT=" + h.root().path().string();
  char* envp[] = {rootSetting.data(), nullptr};
  pid_t updater = -1;
  ASSERT_EQ(::posix_spawn(&updater, program.c_str(), nullptr, nullptr, argv, envp), 0);
  std::size_t gone = 0;
  const bool removed = h.waitForLine([](const json& j) { return statusItemLine(j, false); }, mark,
                                     test::kProcessDeadline, &gone)
                           .has_value();
  ::kill(updater, SIGKILL);
  ::waitpid(updater, nullptr, 0);
  ASSERT_TRUE(removed) << h.agentLog();
  EXPECT_TRUE(h.waitForLine([](const json& j) { return statusItemLine(j, true); }, gone + 1))
      << "the icon comes back once the updater has quit";
}

TEST(AgentLifecycle, SplashSettingDecidesTheStartupWindow) {
  struct Case {
    const char* value;  // nullptr: not set
    bool splash;
  };
  const Case cases[] = {{"0", false}, {"1", true}, {"", true}, {nullptr, true}};
  for (const auto& c : cases) {
    AgentHarness h(AgentOptions{.startAgent = false});
    if (c.value) {
      std::filesystem::create_directories(h.root() / "/Library/Preferences");
      ASSERT_TRUE(plist::writeFileAtomically(h.root() / "/Library/Preferences/com.lumivane.admin.plist",
                                             {{"behavior", {{"show-initialization-splash", c.value}}}}));
    }
    h.startAgent();
    const auto states = h.statesSince(0);
    const bool initialising =
        std::find(states.begin(), states.end(), "setInitialisingState") != states.end();
    EXPECT_EQ(initialising, c.splash) << (c.value ? c.value : "(not set)");
    EXPECT_EQ(h.modelValue("windowVisibleValue"), json(false)) << "the window is hidden once startup ends";
    if (!c.splash) {
      EXPECT_NE(h.agentLog().find("Show splash on init has been disbled in admin config. Hiding it."),
                std::string::npos);
    }
  }
}

// The initial Hub work, by what the user's configuration and the Hub hold: the versioning
// request only with an institution id, the key prefetch (unforced: a valid cache answers it)
// only with versioning data; in every case the idle icon and the hidden window at the end.
TEST(AgentLifecycle, InitialHubWorkFollowsTheConfigurationAndTheHub) {
  struct Case {
    const char* name;
    bool institution;
    const char* versioning;  // the Hub's document; nullptr: hubsim's own
    bool keyCached;
    std::size_t versionRequests, keyPrefetches, keyRequests;
    const char* logLine;
  };
  const Case cases[] = {
      {"no institution id", false, nullptr, false, 0, 0, 0, "Institution id is not found in the configuration file."},
      {"empty versioning dictionary", true, "{}", false, 1, 0, 0, "Failed to find versionig data from the Hub."},
      {"versioning found", true, nullptr, false, 1, 1, 1, "Found versioning data."},
      {"versioning found, key cached", true, nullptr, true, 1, 1, 0, "Found versioning data."},
  };
  for (const auto& c : cases) {
    AgentHarness h(AgentOptions{.startAgent = false});
    if (c.institution)
      ASSERT_TRUE(plist::writeFileAtomically(h.root() / "/Users/student/Library/Preferences/com.lumivane.user.plist",
                                             {{"institution-id", "demo-university"}}));
    if (c.versioning) h.hubsim({"institution", "versioning", "demo-university", "--json", c.versioning});
    if (c.keyCached) {
      const json keys = {{"institutions",
                          {{"demo-university",
                            {{"keys", {{{"kid", "cached"}, {"crv", "Ed25519"}, {"x", "eA=="}, {"xt#S256", "t"}}}}}}}}};
      h.root().write("/Library/Preferences/com.lv.keys.json", base64::encode(keys.dump(2)));
    }
    h.startAgent();

    EXPECT_EQ(h.hubRequests("version").size(), c.versionRequests) << c.name;
    EXPECT_EQ(test::countOf(h.agentLog(), "Getting local public key for institution"), c.keyPrefetches) << c.name;
    EXPECT_EQ(h.hubRequests("keys").size(), c.keyRequests) << c.name;
    EXPECT_NE(h.agentLog().find(c.logLine), std::string::npos) << c.name;
    std::vector<std::string> icons;
    for (const auto& line : h.allLines())
      if (line.is_object() && line.value("event", "") == "icon") icons.push_back(line.value("image", ""));
    ASSERT_GE(icons.size(), 2u) << c.name;
    EXPECT_EQ(icons[icons.size() - 2], "icon_busy") << c.name;
    EXPECT_EQ(icons.back(), "icon_small") << c.name;
    EXPECT_EQ(h.modelValue("windowVisibleValue"), json(false)) << c.name;
  }
}

// The helper step ends the agent's process with status 0 whether the installation succeeded
// or the user cancelled; the next start finds the helper current.
TEST(AgentLifecycle, HelperStepEndsTheProcessWithStatusZero) {
  struct Case {
    const char* name;
    const char* pkexec;  // the prompt's outcome
    const char* answer;  // to the retry-or-cancel alert
    bool installed;
    std::size_t alerts;
  };
  const Case cases[] = {
      {"installed at the first attempt", "exec \"$@\"", "Retry", true, 0},
      {"prompt dismissed, then Cancel", "exit 126", "Cancel", false, 1},
  };
  for (const auto& c : cases) {
    AgentHarness h(AgentOptions{.startAgent = false});
    const auto pkexec = h.root().write("/tools/pkexec", std::string("#!/bin/sh\n") + c.pkexec + "\n");
    const auto systemctl = h.root().write("/tools/systemctl", "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(pkexec, std::filesystem::perms::owner_all);
    std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);

    const auto r = h.run({AgentHarness::agentProgram().string(), "--headless", "--root", h.root().path().string()},
                         {{"LUMIVANE_PKEXEC", pkexec.string()},
                          {"LUMIVANE_SYSTEMCTL", systemctl.string()},
                          {"LUMIVANE_ALERT_ANSWER", c.answer}});

    EXPECT_EQ(r.exitStatus, 0) << c.name << "\n" << r.errorOutput;
    EXPECT_EQ(test::countOf(r.output, R"("event":"alert")"), c.alerts) << c.name;
    EXPECT_EQ(std::filesystem::exists(h.root() / "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper"), c.installed)
        << c.name;
    EXPECT_EQ(test::countOf(r.errorOutput, "Failed to bless helper. Error: "), c.installed ? 0u : 1u) << c.name;
  }
}

// Started with a variable a client of root may not carry (OpenSSL's configuration, naming
// a provider module of the user's), the agent starts again without it before any library
// reads it: the module never loads, the running agent's environment lacks it, the log names
// it, and the helper serves the cleaned agent (the keys of a signed request).
TEST(AgentLifecycle, DroppedVariableNeverReachesTheRunningAgent) {
  const auto module = test::builtProgram("tests/fixtures/openssl_provider.so");
  ASSERT_TRUE(std::filesystem::exists(module)) << "build the fixture_openssl_provider target first";
  test::TempRoot work;
  const auto conf = work.write("/openssl.cnf",
                               "openssl_conf = openssl_init\n[openssl_init]\nproviders = provider_sect\n"
                               "[provider_sect]\nmine = mine_sect\ndefault = default_sect\n"
                               "[mine_sect]\nmodule = " + module.string() + "\nactivate = 1\n"
                               "[default_sect]\nactivate = 1\n");
  AgentHarness h(AgentOptions{.agentEnvironment = {{"OPENSSL_CONF", conf.string()}}});
  const auto mark = h.lineCount();
  const auto run = h.openUrl(h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "s1"}}));
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark)) << h.agentLog();

  EXPECT_FALSE(std::filesystem::exists(conf.string() + ".loaded")) << "the provider module was loaded";
  const auto log = h.agentLog();
  const auto report = log.find("Starting again without these variables, which a client of root may not carry: ");
  ASSERT_NE(report, std::string::npos) << log;
  EXPECT_NE(log.substr(report, log.find('\n', report) - report).find("OPENSSL_CONF"), std::string::npos) << log;
  std::ifstream environ("/proc/" + std::to_string(h.agentPid()) + "/environ");
  const std::string started{std::istreambuf_iterator<char>(environ), std::istreambuf_iterator<char>()};
  EXPECT_NE(started.find("LUMIVANE_CONSOLE_USER="), std::string::npos);  // read while the agent runs
  EXPECT_EQ(started.find("OPENSSL_CONF="), std::string::npos);
  EXPECT_NE(h.helperLog().find("\"public_key\""), std::string::npos);
}

// A user names a root of their own to the genuine agent: in it an admin file naming their
// Hub, the helper's files and a link to the real helper's socket. The agent leaves a helper
// of another root alone (the helper would refuse it too), so no command of it is run.
TEST(AgentLifecycle, AnotherRootGivenToTheAgentNeverReachesTheHelper) {
  namespace fs = std::filesystem;
  AgentHarness h;
  const fs::path fake = h.root() / "/home/mallory/root";
  for (const char* file : {"/Library/Preferences/com.lumivane.admin.plist",
                           "/Library/PrivilegedHelperTools/com.lv.uk.VaneHelper",
                           "/Library/LaunchDaemons/com.lv.uk.VaneHelper.plist"}) {
    fs::create_directories((fake / (file + 1)).parent_path());
    fs::copy_file(h.root() / file, fake / (file + 1));
  }
  fs::create_directories(fake / "var/run");
  fs::create_symlink(h.root() / "/var/run/com.lv.uk.VaneHelper.sock", fake / "var/run/com.lv.uk.VaneHelper.sock");
  // The user's own folders there, so that the agent keeps its log where the test reads it.
  const fs::path logs = fake / "Users/student/Library/Logs";
  fs::create_directories(logs);
  fs::create_directories(fake / "Users/student/Library/Preferences");
  const auto before = h.helperLog().size();

  const std::string refusal = "serves the root " + h.root().path().string() + ", not this program's root " +
                              fake.string() + "; it is not used.";
  auto refused = [&] {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (!it->is_regular_file(kind)) continue;
      std::ifstream in(it->path());
      const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
      if (text.find(refusal) != std::string::npos) return true;
    }
    return false;
  };
  // The agent keeps running after its refused request: it is stopped once it has logged it.
  test::ProgramRun run;
  std::thread agent([&] {
    run = h.run({AgentHarness::agentProgram().string(), "--headless", "--root", fake.string(),
                 h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "s1"}})});
  });
  const bool logged = test::waitUntil(refused);
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(it->path() / "cmdline");
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (line.find(std::string("--root") + '\0' + fake.string() + '\0') != std::string::npos)
      ::kill(std::stoi(name), SIGKILL);
  }
  agent.join();
  EXPECT_TRUE(logged) << run.errorOutput;
  EXPECT_EQ(h.helperLog().find("command :", before), std::string::npos) << h.helperLog().substr(before);
  EXPECT_TRUE(h.hubRequests("validation").empty());
}

// Stopped from outside, the agent leaves its main loop and ends like a Quit.
TEST(AgentLifecycle, TerminationSignalsEndTheAgentCleanly) {
  for (int signal : {SIGTERM, SIGINT}) {
    AgentHarness h;
    EXPECT_EQ(h.signalAgent(signal), 0) << strsignal(signal) << "\n" << h.agentLog();
  }
}

}  // namespace
}  // namespace lv
