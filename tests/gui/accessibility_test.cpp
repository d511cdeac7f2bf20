#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <gtest/gtest.h>

#include "agent/windows/AboutWindow.h"
#include "gui/AccessibilityWalk.h"
#include "gui/GuiTest.h"
#include "ui/qt/AboutView.h"
#include "ui/qt/Accessibility.h"
#include "ui/qt/DeviceInformationView.h"
#include "ui/qt/EulaView.h"
#include "ui/qt/StatusWindow.h"

namespace {

using lv::test::QtAgent;
using lv::test::readOut;
using lv::test::tabOrder;
using Lines = std::vector<std::string>;

std::string english(const char* key) { return lv::test::englishTable()->text(key); }

TEST(StatusWindowAccessibility, ReadsEachTextAndButtonWithItsRole) {
  QtAgent a;
  a.states.setLaunchingRequestReceivedState();
  a.states.setLaunchRequestErrorState();
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  const Lines lines = readOut(window);
  lv::test::printReadOut("status window, launch error", lines);
  EXPECT_EQ(lines, (Lines{
                       "window \"Lumivane\"",
                       "text \"Lumivane\"",
                       "button \"Close window\" (Close)",
                       "text \"" + a.model.mainStateValue() + "\" (Main state)",
                       "text \"" + a.model.currentStateValue() + "\" (Current step)",
                       "text area \"Additional information\"",
                       "text \"" + english("Contact support state message - contact") + "\" (Contact support)",
                       "button \"Collect Support Data\"",
                       "button \"" + english("Close button message - close") + "\"",
                   }));
}

TEST(StatusWindowAccessibility, ProgressBarReportsItsValue) {
  QtAgent a;
  a.states.setInitialisingState();
  a.states.setValidationRequestReceivedState();
  a.controller.bringWindowToFront();
  a.states.setSessionValidatedState();
  a.loop.runPending();
  const Lines lines = readOut(a.frontEnd.statusWindow());
  lv::test::printReadOut("status window, validating", lines);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress bar \"Progress\" value 500"), lines.end());
}

TEST(StatusWindowAccessibility, TabVisitsEveryShownButtonInReadingOrder) {
  QtAgent a;
  a.states.setInitialisingState();
  a.states.setUpdateCheck([] { return true; }, {});
  a.states.setUpdateNowState();
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  const std::string later = english("Update later button message - Update later");
  const std::string now = english("Update now button message - Update now");
  EXPECT_EQ(tabOrder(window, 5), (Lines{"Collect Support Data", later, now, "Close window", "Collect Support Data"}));
}

TEST(StatusWindowAccessibility, ReturnPressesTheDefaultOrFocusedButtonAndEscapeCloses) {
  QtAgent a;
  a.states.setInitialisingState();
  a.states.setUpdateCheck([] { return true; }, {});
  a.states.setUpdateNowState();
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  window.show();
  window.activateWindow();
  QApplication::processEvents();
  EXPECT_EQ(window.defaultButton(), &window.updateNowButton());
  window.updateLaterButton().setFocus();
  lv::test::pressKey(window, Qt::Key_Enter);
  EXPECT_EQ(a.calls, Lines{"updateLater"}) << "the focused button wins";

  window.updateLaterButton().clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  lv::test::pressKey(window, Qt::Key_Return);
  EXPECT_EQ(a.calls, (Lines{"updateLater", "updateNow"}));

  bool closed = false;
  window.setActions({.windowWillClose = [&] { closed = true; }});
  lv::test::pressKey(window, Qt::Key_Escape);
  EXPECT_TRUE(closed) << "Escape does what the cross does";
}

TEST(StatusWindowAccessibility, StateChangesAreAnnouncedWithTheNewText) {
  QtAgent a;
  a.states.setInitialisingState();
  a.controller.bringWindowToFront();
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  std::vector<std::pair<QWidget*, std::string>> announced;
  lv::observeAnnouncements([&](QWidget& w, const QString& text) { announced.emplace_back(&w, text.toStdString()); });
  a.states.setValidationRequestReceivedState();
  a.states.setSessionValidatedState();
  a.loop.runPending();
  a.states.setSessionValidatedState();  // the same texts again: nothing new to say
  a.loop.runPending();
  lv::observeAnnouncements(nullptr);
  auto last = [&](QWidget* w) {
    std::vector<std::string> texts;
    for (const auto& [widget, text] : announced)
      if (widget == w) texts.push_back(text);
    return texts;
  };
  const auto headings = last(&window.heading());
  const auto steps = last(&window.currentStep());
  EXPECT_EQ(headings, std::vector<std::string>{a.model.mainStateValue()});
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), a.model.currentStateValue());
  EXPECT_EQ(std::set<std::string>(steps.begin(), steps.end()).size(), steps.size()) << "each text once";
}

TEST(LicenceWindowAccessibility, TreeTabReturnAndEscape) {
  QtAgent a;
  auto& view = a.frontEnd.eulaView();
  std::vector<std::string> answers;
  view.showAgreement("1. The licensee may use the software.", {.agree = [&] { answers.push_back("agree"); },
                                                                 .disagree = [&] { answers.push_back("disagree"); }});
  view.show();
  const Lines lines = readOut(view);
  lv::test::printReadOut("licence window", lines);
  EXPECT_EQ(lines, (Lines{
                       "window \"Licence Agreement\"",
                       "text \"Licence Agreement\"",
                       "button \"Close window\" (Close)",
                       "text \"Please read the licence agreement. Installing the application requires your "
                       "agreement.\"",
                       "text area \"Licence agreement\"",
                       "button \"Disagree\"",
                       "button \"Agree\"",
                   }));
  EXPECT_EQ(tabOrder(view, 4), (Lines{"Licence agreement", "Disagree", "Agree", "Close window"}));

  view.textView().setFocus();
  lv::test::pressKey(view, Qt::Key_Return);
  EXPECT_EQ(answers, Lines{"agree"}) << "Agree is the default button";
}

TEST(DeviceInformationAccessibility, EachRowIsOneLineAndIconsAreNotRead) {
  QtAgent a;
  const lv::DeviceInformationTexts texts{"Lab Mac 7", "16 GB Memory", "Integrated GPU",
                                         "Institution owned (Laptop)", "MacOS Sonoma (14.2.1)", "CAMPUS"};
  a.frontEnd.showDeviceInformationWindow(texts);
  auto& view = a.frontEnd.deviceInformationView();
  const Lines lines = readOut(view);
  lv::test::printReadOut("device information", lines);
  EXPECT_EQ(lines, (Lines{
                       "window \"Device Information\"",
                       "text \"Device Information\"",
                       "button \"Close window\" (Close)",
                       "text \"Lab Mac 7\"",
                       "text \"16 GB Memory\"",
                       "text \"Integrated GPU\"",
                       "text \"MacOS Sonoma (14.2.1)\"",
                       "text \"Institution owned (Laptop)\"",
                       "text \"CAMPUS\"",
                   }));
  EXPECT_EQ(tabOrder(view, 2), (Lines{"Close window", "Close window"}));
  lv::test::pressKey(view, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
}

TEST(AboutAccessibility, ReadsTheVersionAndClosesOnEscape) {
  QtAgent a;
  lv::AboutWindow about(a.model, a.frontEnd, [] { return std::optional<std::string>("2.4.1"); });
  about.aboutMenuClicked();
  auto& view = a.frontEnd.aboutView();
  const Lines lines = readOut(view);
  lv::test::printReadOut("about", lines);
  EXPECT_EQ(lines, (Lines{"window \"About Lumivane\"", "text \"About Lumivane\"", "button \"Close window\" (Close)",
                          "text \"Client Version 2.4.1\""}));
  EXPECT_EQ(tabOrder(view, 1), Lines{"Close window"});
  lv::test::pressKey(view, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
}

}  // namespace

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
