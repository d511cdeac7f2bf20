// The licence agreement's answers reach the real privileged helper, or do not.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/windows/EulaWindow.h"
#include "core/exec/Execution.h"
#include "core/helper/HelperClient.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/HelperProcess.h"
#include "support/RecordingFrontEnd.h"
#include "support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Counts each agree and disagree callback and keeps the status file handed to
// launchAppWhenInstalled, so a test can tell whether tracking was ever started; an empty tracked
// string means it never was.
struct RecordingDelegate : lv::EulaWindowDelegate {
  void onEulaAgree() override { ++agreed; }
  void onEulaDisagree() override { ++declined; }
  void launchAppWhenInstalled(const std::string& statusFile) override { tracked = statusFile; }
  int agreed = 0, declined = 0;
  std::string tracked;
};

// Members are built in declaration order, so the root, helper, manager, clock, loop, queue,
// executor, front end and delegate all exist before the window, which takes the front end,
// executor and manager; the window has to stay declared after them.
struct Agreement {
  Agreement() {
    // The connection is made before the window is shown, so an agree action already has a helper
    // to send its command to.
    manager.createConnection(helper.socket().string(), helper.servedRoot());
    statusFile = root.write("/tmp/lumivane-ada/lv-status.plist", "").string();
    window.showWindowWithEula("SOFTWARE LICENCE\n...", statusFile, "Firefox", &delegate);
    window.bringToFront();
  }
  // Runs the loop work that falls due on the manual clock, then drains the background queue so
  // replies posted there are handled before the test looks.
  void advance(std::chrono::milliseconds d) {
    loop.advanceAndRun(*clock, d);
    background.drain();
  }

  lv::test::TempRoot root;
  lv::test::HelperProcess helper{root};
  lv::Jobblessamanager manager;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::BackgroundQueue background{"test.background"};
  lv::Executor executor{loop, background};
  lv::test::RecordingFrontEnd frontEnd;
  RecordingDelegate delegate;
  lv::EulaWindow window{frontEnd, executor, &manager};
  std::string statusFile;
};

TEST(EulaWithHelper, AgreeHandsTheLicensedInstallToTheHelper) {
  Agreement a;
  a.frontEnd.eulaActions.agree();
  a.advance(200ms);  // the command has been answered once the background queue is drained
  const std::string log = a.helper.log();
  const auto at = log.find("\"command\": \"install_licensed_dmg\"");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("\"appName\": \"Firefox\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"statusFile\": \"" + a.statusFile + "\""), std::string::npos) << log;
  // 200 ms plus 4800 ms gives 5 s of clock time in all; only after that total is the status file
  // expected at the delegate.
  a.advance(4800ms);
  EXPECT_EQ(a.delegate.tracked, a.statusFile);
}

TEST(EulaWithHelper, DisagreeSendsTheHelperNothing) {
  Agreement a;
  a.frontEnd.eulaActions.disagree();
  // 6 s is longer than the 5 s after which an agreement has handed on its status file, so an empty
  // tracked value shows none was scheduled.
  a.advance(6s);
  EXPECT_EQ(a.delegate.declined, 1);
  EXPECT_EQ(a.helper.log().find("install_licensed_dmg"), std::string::npos) << a.helper.log();
  EXPECT_TRUE(a.delegate.tracked.empty());
}

}  // namespace
