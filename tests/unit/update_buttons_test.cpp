/*
 * Tests the update window's two buttons. UpdateButtons derives the updater's bundle from the
 * agent's own bundle, launches it through a workspace rooted at a temporary folder, logs when it
 * cannot, and calls a terminate callback for "later". The Buttons fixture wires a run loop on a
 * manual clock, a background queue, an executor and a status window model and controller into the
 * object under test. make() must be called before any button is pressed, and the background queue
 * must be drained before the launch's effects are checked, because the launch itself runs there.
 */
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/windows/UpdateButtons.h"
#include "core/exec/Execution.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/ConsoleUser.h"
#include "platform/PropertyList.h"
#include "platform/RunLoop.h"
#include "platform/Workspace.h"
#include "support/LogCapture.h"
#include "support/RecordingFrontEnd.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using lv::test::TempRoot;

TEST(UpdateButtons, UpdaterLivesBesideTheAgentsBundle) {
  struct Case {
    const char* applicationPath;
    const char* updater;
  };
  // The updater is expected in the same parent folder as the agent's bundle, and a trailing slash
  // on the agent path makes no difference.
  const Case cases[] = {
      {"/Applications/Lumivane.app", "/Applications/Lumivane Updater.app"},
      {"/Applications/Lumivane.app/", "/Applications/Lumivane Updater.app"},
      {"/Applications/Campus/Lumivane.app", "/Applications/Campus/Lumivane Updater.app"},
      {"/Users/ada/Applications/Lumivane.app", "/Users/ada/Applications/Lumivane Updater.app"},
  };
  for (const auto& c : cases) EXPECT_EQ(lv::UpdateButtons::updaterPath(c.applicationPath), c.updater);
}

// A bundle whose executable leaves a mark with the arguments it was started with.
void writeFixtureUpdater(const TempRoot& root, const std::string& bundle) {
  // Directories are created first, because writing the Info.plist does not create them.
  fs::create_directories(root / (bundle + "/Contents/MacOS"));
  // The executable name in the Info.plist matches the script file written just below.
  ASSERT_TRUE(lv::plist::writeFileAtomically(root / (bundle + "/Contents/Info.plist"),
                                             {{"CFBundleIdentifier", "com.lv.uk.Updater"},
                                              {"CFBundleExecutable", "Lumivane Updater"}}));
  // The script writes its mark to a ".tmp" file and then moves it into place, so "started" appears
  // only with its full text and a poll never sees a half-written line.
  const auto executable = root.write(bundle + "/Contents/MacOS/Lumivane Updater",
                                     "#!/bin/sh\necho \"started with $# arguments\" > \"" +
                                         (root / "/started").string() + ".tmp\"\nmv \"" +
                                         (root / "/started").string() + ".tmp\" \"" + (root / "/started").string() +
                                         "\"\n");
  // Owner execute permission lets the script run as a program.
  fs::permissions(executable, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

struct Buttons {
  // Each call replaces any earlier UpdateButtons. The workspace's Paths are rooted at the
  // temporary folder, so "/Applications/..." resolves inside it, and the terminate callback only
  // counts how often it was called.
  lv::UpdateButtons& make(std::string agentBundle) {
    buttons = std::make_unique<lv::UpdateButtons>(
        controller, executor,
        std::make_shared<lv::LinuxWorkspace>(
            std::make_shared<lv::Paths>(root.path(), std::make_shared<lv::FixedConsoleUser>("ada"))),
        std::move(agentBundle), [this] { ++terminated; });
    // The window is shown only after construction, so hiding it can be seen as a change caused by
    // the press.
    model.setWindowVisibleValue(true);
    return *buttons;
  }
  // The updater is a real process of its own: wait for its mark, not for a timer.
  bool startedWithin(std::chrono::seconds limit) {
    // The real steady clock is used here, not the ManualClock, since the updater runs as a
    // separate process in real time.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (fs::exists(root / "/started")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Members are built in this order: the loop needs the clock, the executor needs the loop and the
  // queue, and the controller needs the model, the front end and the loop. buttons is declared
  // last, so it is destroyed first, before the parts it refers to.
  TempRoot root;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::BackgroundQueue background{"test.background"};
  lv::Executor executor{loop, background};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  std::unique_ptr<lv::UpdateButtons> buttons;
  int terminated = 0;
};

TEST(UpdateButtons, UpdateNowHidesTheWindowAndStartsTheUpdaterWithoutArguments) {
  Buttons b;
  writeFixtureUpdater(b.root, "/Applications/Lumivane Updater.app");
  b.make("/Applications/Lumivane.app").onUpdateNowButtonPressed();
  // Checked before draining: hiding happens on the press itself, not in the queued launch.
  EXPECT_FALSE(b.model.windowVisibleValue()) << "hidden without delay";
  // Runs the launch that the press queued on the background queue.
  b.background.drain();
  ASSERT_TRUE(b.startedWithin(std::chrono::seconds(30)));
  // No arguments are passed to the updater, so the script reports zero.
  EXPECT_EQ(b.root.read("/started"), "started with 0 arguments\n");
  EXPECT_EQ(b.terminated, 0) << "the agent keeps running";
}

TEST(UpdateButtons, AMissingUpdaterIsLogged) {
  Buttons b;
  lv::test::LogCapture log;
  // No fixture updater is written here, so the launch at the derived path fails.
  b.make("/Applications/Lumivane.app").onUpdateNowButtonPressed();
  b.background.drain();
  EXPECT_TRUE(log.contains("Failed to start the Updater at /Applications/Lumivane Updater.app")) << log.text();

  Buttons none;
  lv::test::LogCapture noPath;
  // With an empty agent bundle there is no updater path to derive, and a different message is
  // logged.
  none.make("").onUpdateNowButtonPressed();
  none.background.drain();
  EXPECT_TRUE(noPath.contains("The agent's own bundle is not known")) << noPath.text();
}

TEST(UpdateButtons, UpdateLaterQuits) {
  Buttons b;
  b.make("/Applications/Lumivane.app").onUpdateLaterButtonPressed();
  // "Later" calls the terminate callback right away and exactly once, without draining any queue.
  EXPECT_EQ(b.terminated, 1);
}

}  // namespace
