// `LumivaneUninstall --headless`: the built program, its JSON lines out and actions in.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

// Path of the built uninstaller executable, resolved once through the test support helper; both
// tests run this same binary.
const fs::path kProgram = lv::test::builtProgram("bundles/LumivaneUninstall.app/Contents/MacOS/LumivaneUninstall");

// Result of one run: the exit status, left at -1 until filled in, and each stdout line that parsed
// as JSON, in output order.
struct Run {
  int status = -1;
  std::vector<nlohmann::json> events;
  // Keeps only the names of "state" events, in order, so a test can compare the whole sequence,
  // e.g. confirmation, removing, success.
  std::vector<std::string> states() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e["event"] == "state") out.push_back(e["name"]);
    return out;
  }
};

Run uninstall(const TempRoot& root, const std::string& actions) {
  // A shell script given as pkexec that just execs its arguments, so the privileged step runs as
  // the test user; LUMIVANE_PKEXEC points the program at it.
  auto pkexec = root.write("/standin/pkexec", "#!/bin/sh\nexec \"$@\"\n");
  // owner_all makes the script executable; without it the privileged step could not be launched.
  fs::permissions(pkexec, fs::perms::owner_all);
  lv::ProcessOptions options;
  options.input = actions;
  // stderr is captured apart from stdout so diagnostic text does not mix into the JSON lines
  // parsed below.
  options.captureStderr = true;
  options.extraEnvironment = {{"LUMIVANE_PKEXEC", pkexec.string()}};
  lv::PosixProcessRunner runner;
  auto result = runner.run(kProgram.string(), {"--headless", "--root", root.path().string()}, options);
  Run run;
  run.status = result.exitStatus;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    // The non-throwing parse yields a discarded value instead of an exception, so a bad line is
    // reported with its text while later lines are still collected.
    auto event = nlohmann::json::parse(line, nullptr, false);
    EXPECT_FALSE(event.is_discarded()) << line;
    if (!event.is_discarded()) run.events.push_back(event);
  }
  return run;
}

}  // namespace

TEST(UninstallerHeadless, RemoveRunsTheShippedScriptAndReportsEachState) {
  TempRoot root;
  // The admin plist and the app bundle are what the shipped script removes; Other.app checks that
  // an unrelated application is left alone.
  root.write("/Library/Preferences/com.lumivane.admin.plist", "<plist/>");
  root.write("/Applications/Lumivane.app/Contents/Info.plist", "<plist/>");
  root.write("/Applications/Other.app/Contents/Info.plist", "<plist/>");
  // Lines that are not actions are passed over; the end of the input closes the window
  // once the removal is over.
  const auto run = uninstall(root, "not json\n{\"action\":\"button\",\"name\":\"remove\"}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.states(), (std::vector<std::string>{"confirmation", "removing", "success"}));
  ASSERT_FALSE(run.events.empty());
  // The last line must be the exit event with status 0.
  EXPECT_EQ(run.events.back(), (nlohmann::json{{"event", "exit"}, {"status", 0}}));
  EXPECT_FALSE(fs::exists(root / "/Library/Preferences/com.lumivane.admin.plist"));
  EXPECT_FALSE(fs::exists(root / "/Applications/Lumivane.app"));
  EXPECT_TRUE(fs::exists(root / "/Applications/Other.app/Contents/Info.plist"));
  // Each progressBarValue model event is one reported position of the bar.
  int steps = 0;
  for (const auto& e : run.events)
    if (e["event"] == "model" && e["member"] == "progressBarValue") ++steps;
  EXPECT_EQ(steps, 101);  // the first step repeats the initial 0, which is not reported again
}

TEST(UninstallerHeadless, CancelEndsWithStatusZeroAndRemovesNothing) {
  TempRoot root;
  root.write("/Library/Preferences/com.lumivane.admin.plist", "<plist/>");
  // Cancel ends the program, so the remove line after it is never acted on: only the confirmation
  // state appears and the plist stays.
  const auto run = uninstall(root, "{\"action\":\"button\",\"name\":\"cancel\"}\n{\"action\":\"button\",\"name\":\"remove\"}\n");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.states(), std::vector<std::string>{"confirmation"});
  EXPECT_TRUE(fs::exists(root / "/Library/Preferences/com.lumivane.admin.plist"));
}
