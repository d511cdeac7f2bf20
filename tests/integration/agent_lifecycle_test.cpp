#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/PropertyList.h"
#include "support/AgentHarness.h"

extern char** environ;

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
  pid_t updater = -1;
  ASSERT_EQ(::posix_spawn(&updater, program.c_str(), nullptr, nullptr, argv, environ), 0);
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

}  // namespace
}  // namespace lv
