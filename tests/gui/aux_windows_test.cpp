/*
 * Checks the About, device information and licence windows, and the busy cursor, through the
 * QtAgent front end. The tests look at the texts shown, require plain-text display so markup stays
 * literal, and check the licence view's scroll position. They follow agree, disagree and the close
 * cross to the delegate, and save screenshots. The Licence fixture wires an EulaWindow to the
 * agent's manual loop and to a real background queue through an Executor.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "agent/windows/AboutWindow.h"
#include "agent/windows/EulaWindow.h"
#include "core/exec/Execution.h"
#include "gui/GuiTest.h"
#include "platform/BackgroundQueue.h"
#include "ui/qt/AboutView.h"
#include "ui/qt/DeviceInformationView.h"
#include "ui/qt/EulaView.h"

namespace {

using namespace std::chrono_literals;
using lv::test::QtAgent;

// Records each delegate callback by name, so a test can compare the exact sequence.
struct RecordingDelegate : lv::EulaWindowDelegate {
  void onEulaAgree() override { calls.push_back("agree"); }
  void onEulaDisagree() override { calls.push_back("disagree"); }
  std::vector<std::string> calls;
};

// Eighty numbered lines after a markup heading, each with an ampersand, so the text overflows the
// view and any rendering of markup or entities would change what is shown.
std::string longAgreement() {
  std::string text = "<b>SOFTWARE LICENCE AGREEMENT</b> for Firefox\n\n";
  for (int i = 1; i <= 80; ++i)
    text += std::to_string(i) + ". The licensee may use the software on one computer & keep one copy.\n";
  return text;
}

TEST(AboutWindow, ShowsTheClientVersion) {
  QtAgent a;
  lv::AboutWindow about(a.model, a.frontEnd, [] { return std::optional<std::string>("2.4.1"); });
  about.aboutMenuClicked();
  auto& view = a.frontEnd.aboutView();
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.versionLabel().text(), QStringLiteral("Client Version 2.4.1"));
  EXPECT_EQ(a.model.applicationVersionNumber(), "Client Version 2.4.1");
  EXPECT_TRUE(a.frontEnd.isWindowVisible(lv::AppWindow::About));
  lv::test::saveScreenshots(view, "about");
}

TEST(DeviceInformationWindow, ShowsTheSixLinesAsPlainText) {
  QtAgent a;
  // The first text holds markup, to show that the title label keeps it literally.
  const lv::DeviceInformationTexts texts{"Lab <i>Mac</i> 7", "16 GB Memory", "Integrated GPU",
                                         "Institution owned (Laptop)", "MacOS Sonoma (14.2.1)", "CAMPUS"};
  a.frontEnd.showDeviceInformationWindow(texts);
  auto& view = a.frontEnd.deviceInformationView();
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.titleLabel().text(), QStringLiteral("Lab <i>Mac</i> 7"));
  EXPECT_EQ(view.titleLabel().textFormat(), Qt::PlainText);
  EXPECT_EQ(view.ramLabel().text(), QStringLiteral("16 GB Memory"));
  EXPECT_EQ(view.gpuLabel().text(), QStringLiteral("Integrated GPU"));
  EXPECT_EQ(view.ownerLabel().text(), QStringLiteral("Institution owned (Laptop)"));
  EXPECT_EQ(view.osLabel().text(), QStringLiteral("MacOS Sonoma (14.2.1)"));
  EXPECT_EQ(view.domainLabel().text(), QStringLiteral("CAMPUS"));
  lv::test::saveScreenshots(view, "device-information");
}

// The licence window with the agent's queues on the test's manual clock.
struct Licence {
  // The constructor body runs after every member below exists, so it may use window, delegate and
  // text.
  Licence() {
    // No update offered: closing a window does not quit.
    agent.model.setUpdateNowButtonHiddenValue(true);
    agent.model.setUpdateLaterButtonHiddenValue(true);
    // Routing eulaDisagree to closedWithoutAnswer is what lets closing by the cross reach the
    // delegate as a decline.
    agent.controller.setHandlers({.eulaDisagree = [this] { window.closedWithoutAnswer(); }});
    window.showWindowWithEula(text, "/tmp/lumivane-ada/lv-status.plist", "Firefox", &delegate);
    window.bringToFront();
  }
  QtAgent agent;
  lv::BackgroundQueue background{"test.background"};
  lv::Executor executor{agent.loop, background};
  RecordingDelegate delegate;
  // Declared after agent and executor, because it is built from the front end and the executor.
  lv::EulaWindow window{agent.frontEnd, executor, nullptr};
  std::string text = longAgreement();
};

TEST(EulaWindow, ShowsTheAgreementFromTheTopAsPlainText) {
  Licence l;
  auto& view = l.agent.frontEnd.eulaView();
  ASSERT_TRUE(view.isVisible());
  EXPECT_EQ(view.textView().toPlainText().toStdString(), l.text) << "markup stays as written";
  // Flushes pending layout, so the scroll bar's range reflects the text before it is read.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  EXPECT_GT(view.textView().verticalScrollBar()->maximum(), 0) << "the text is longer than the view";
  EXPECT_EQ(view.textView().verticalScrollBar()->value(), 0);
  EXPECT_EQ(view.acceptButton().text(), QStringLiteral("Agree"));
  EXPECT_EQ(view.cancelButton().text(), QStringLiteral("Disagree"));
  lv::test::saveScreenshots(view, "eula");

  // Shown again after scrolling down, a new agreement starts at the top.
  view.textView().verticalScrollBar()->setValue(view.textView().verticalScrollBar()->maximum());
  l.window.showWindowWithEula(l.text, "/s.plist", "Firefox", &l.delegate);
  EXPECT_EQ(view.textView().verticalScrollBar()->value(), 0);
}

TEST(EulaWindow, AgreeClosesTheWindowWithoutCountingAsDecline) {
  Licence l;
  auto& view = l.agent.frontEnd.eulaView();
  view.acceptButton().click();
  EXPECT_EQ(l.delegate.calls, std::vector<std::string>{"agree"});
  // Advances the manual clock so delayed work on the loop runs before visibility is checked; the
  // calls must still hold only agree.
  l.agent.loop.advanceAndRun(*l.agent.clock, 200ms);
  EXPECT_FALSE(view.isVisible());
  EXPECT_EQ(l.delegate.calls, std::vector<std::string>{"agree"});
}

// The cross reaches the controller's eulaDisagree handler set in Licence, which reports the
// decline to the delegate.
TEST(EulaWindow, ClosingByItsCrossDeclinesWhileTheStatusWindowIsAway) {
  Licence l;
  auto& view = l.agent.frontEnd.eulaView();
  view.titleCloseButton().click();
  EXPECT_FALSE(view.isVisible());
  EXPECT_EQ(l.delegate.calls, std::vector<std::string>{"disagree"});
}

TEST(EulaWindow, DisagreeButton) {
  Licence l;
  l.agent.frontEnd.eulaView().cancelButton().click();
  EXPECT_EQ(l.delegate.calls, std::vector<std::string>{"disagree"});
  EXPECT_FALSE(l.agent.frontEnd.eulaView().isVisible());
}

TEST(FrontEnd, BusyCursorWhileTheArchiveIsWritten) {
  QtAgent a;
  a.frontEnd.setBusy(true);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::BusyCursor);
  // Qt keeps override cursors on a stack, so a second true must not push again; otherwise the
  // single false would leave one cursor behind.
  a.frontEnd.setBusy(true);
  a.frontEnd.setBusy(false);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "set and restored once each";
}

}  // namespace

// The same offscreen test entry as the accessibility tests.
int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
