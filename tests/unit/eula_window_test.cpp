/*
 * Tests for the licence window, built on a manual clock so timing can be checked to the
 * millisecond. Agreeing tells the delegate at once. The window closes and one install request goes
 * to the helper 200 ms later, and tracking of the status file resumes 5000 ms after the answer.
 * Disagreeing, or closing the window while the status window is hidden, declines at once and sends
 * nothing. Each showing takes only its first answer.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/windows/EulaWindow.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "core/exec/Execution.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/RecordingFrontEnd.h"
#include "support/ShellHelperChannel.h"
#include "support/TempRoot.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Each callback is stored as a string in call order, so a test can compare the whole sequence with
// one vector. The tracking call keeps the status file path after the "track " prefix.
struct RecordingDelegate : lv::EulaWindowDelegate {
  void onEulaAgree() override { calls.push_back("agree"); }
  void onEulaDisagree() override { calls.push_back("disagree"); }
  void launchAppWhenInstalled(const std::string& statusFile) override { calls.push_back("track " + statusFile); }
  std::vector<std::string> calls;
};

// The licence window with the agent's queues on a manual clock, its close wired as the
// composition root wires it, and a helper stand-in that records what it is sent.
struct Eula {
  // Members are built in declaration order, so the clock, loop, queues and front end exist before
  // the controller and window that use them. The close handler sends the controller's close of the
  // licence window to closedWithoutAnswer. bringToFront makes the single attention request that
  // the first test counts.
  Eula() {
    // No update offered: closing a window does not quit.
    model.setUpdateNowButtonHiddenValue(true);
    model.setUpdateLaterButtonHiddenValue(true);
    controller.setHandlers({.eulaDisagree = [this] { window.closedWithoutAnswer(); }});
    window.showWindowWithEula("LICENCE\n\nYou agree.", "/tmp/lumivane-ada/lv-status.plist", "Firefox", &delegate);
    window.bringToFront();
  }
  // Runs what falls due within `d`, and lets the background queue finish what it was given.
  void advance(std::chrono::milliseconds d) {
    // Draining after the loop lets work that the due main-loop tasks handed to the background
    // queue finish before a test checks its results.
    loop.advanceAndRun(*clock, d);
    background.drain();
  }
  // Counts only install commands, so other traffic on the helper channel does not change the
  // result.
  std::size_t installs() const { return helper.commandCount("install_licensed_dmg"); }

  lv::test::TempRoot root;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::BackgroundQueue background{"test.background"};
  lv::Executor executor{loop, background};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  // The helper's file lives under the temporary root, so every fixture starts with no recorded
  // commands.
  lv::test::ShellHelperChannel helper{root / "/Library/Preferences/com.lumivane.admin.plist"};
  RecordingDelegate delegate;
  lv::EulaWindow window{frontEnd, executor, &helper};
};

TEST(EulaWindow, ShowsTheAgreementAndAsksForAttention) {
  Eula e;
  EXPECT_EQ(e.frontEnd.eulaText, "LICENCE\n\nYou agree.");
  EXPECT_TRUE(e.frontEnd.isWindowVisible(lv::AppWindow::Eula));
  EXPECT_EQ(e.frontEnd.attentionRequests, 1);
  EXPECT_EQ(e.window.statusFile(), "/tmp/lumivane-ada/lv-status.plist");
  EXPECT_EQ(e.window.executableName(), "Firefox");
}

// Timeline from the answer: at 199 ms nothing has happened. At 200 ms the window closes and
// exactly one install is sent. At 200 + 4799 = 4999 ms there is still no tracking call, and at
// 5000 ms it comes. The install is not counted as an operation, so the executor's counter reads 0
// afterwards.
TEST(EulaWindow, AgreeClosesSendsTheInstallAndResumesTrackingOnTime) {
  Eula e;
  e.frontEnd.eulaActions.agree();
  EXPECT_EQ(e.delegate.calls, std::vector<std::string>{"agree"}) << "the delegate hears at once";

  e.advance(199ms);
  EXPECT_TRUE(e.frontEnd.isWindowVisible(lv::AppWindow::Eula));
  EXPECT_EQ(e.installs(), 0u);

  e.advance(1ms);
  EXPECT_FALSE(e.frontEnd.isWindowVisible(lv::AppWindow::Eula));
  ASSERT_EQ(e.installs(), 1u);
  const auto request = e.helper.requests().back();
  EXPECT_EQ(json::parse(request), (json{{"command", "install_licensed_dmg"},
                                        {"statusFile", "/tmp/lumivane-ada/lv-status.plist"},
                                        {"appName", "Firefox"}}));
  // A newline followed by two spaces and a quote only appears in indented JSON, so finding it
  // shows the request was not written on one line.
  EXPECT_NE(request.find("\n  \""), std::string::npos) << "written as indented JSON: " << request;

  e.advance(4799ms);
  EXPECT_EQ(e.delegate.calls.size(), 1u);
  e.advance(1ms);
  EXPECT_EQ(e.delegate.calls,
            (std::vector<std::string>{"agree", "track /tmp/lumivane-ada/lv-status.plist"}));
  EXPECT_EQ(e.executor.numberOfOperationsInQueue(), 0) << "the install is not counted as an operation";
}

// Disagreeing acts at once. Advancing 10 s afterwards proves that no delayed install or tracking
// was scheduled.
TEST(EulaWindow, DisagreeSendsNothingAndClosesAtOnce) {
  Eula e;
  e.frontEnd.eulaActions.disagree();
  EXPECT_EQ(e.delegate.calls, std::vector<std::string>{"disagree"});
  EXPECT_FALSE(e.frontEnd.isWindowVisible(lv::AppWindow::Eula));
  e.advance(10s);
  EXPECT_EQ(e.installs(), 0u);
  EXPECT_EQ(e.delegate.calls.size(), 1u) << "no tracking resumes";
}

// The first block closes with the status window hidden, which declines. The second marks the
// status window visible, and the same close reaches no delegate.
TEST(EulaWindow, ClosingTheWindowDeclinesOnlyWhileTheStatusWindowIsAway) {
  {
    Eula e;
    e.controller.windowWillClose(lv::AppWindow::Eula);
    EXPECT_EQ(e.delegate.calls, std::vector<std::string>{"disagree"});
    e.advance(10s);
    EXPECT_EQ(e.installs(), 0u);
  }
  {
    Eula e;
    e.frontEnd.visible[lv::AppWindow::Status] = true;
    e.controller.windowWillClose(lv::AppWindow::Eula);
    EXPECT_TRUE(e.delegate.calls.empty());
  }
}

// The second agree, the disagree and the close are all ignored. The 6 s advance covers the 5000 ms
// tracking delay, so the one install and one tracking call are final. Showing the window again
// resets this, and a new answer is accepted.
TEST(EulaWindow, OneAnswerPerAgreement) {
  Eula e;
  e.frontEnd.eulaActions.agree();
  e.frontEnd.eulaActions.agree();
  e.frontEnd.eulaActions.disagree();
  e.controller.windowWillClose(lv::AppWindow::Eula);
  e.advance(6s);
  EXPECT_EQ(e.installs(), 1u);
  EXPECT_EQ(e.delegate.calls,
            (std::vector<std::string>{"agree", "track /tmp/lumivane-ada/lv-status.plist"}));

  // The agreement shown again after the helper still reported it: a new answer is taken.
  e.window.showWindowWithEula("LICENCE", "/tmp/lumivane-ada/lv-status.plist", "Firefox", &e.delegate);
  e.window.bringToFront();
  e.frontEnd.eulaActions.disagree();
  EXPECT_EQ(e.delegate.calls.back(), "disagree");
}

// With a null helper nothing can be sent. The 5 s advance still reaches the tracking time, and
// tracking happens without an install.
TEST(EulaWindow, WithoutAHelperAgreeingInstallsNothingAndStillResumes) {
  Eula e;
  lv::EulaWindow window(e.frontEnd, e.executor, nullptr);
  window.showWindowWithEula("LICENCE", "/s.plist", "Firefox", &e.delegate);
  e.frontEnd.eulaActions.agree();
  e.advance(5s);
  EXPECT_EQ(e.installs(), 0u);
  EXPECT_EQ(e.delegate.calls.back(), "track /s.plist");
}

}  // namespace
