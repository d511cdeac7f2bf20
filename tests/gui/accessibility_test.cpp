/*
 * Accessibility tests for the Qt windows and the status menu. Each test drives a window into a
 * state through the same objects the agent or the uninstaller uses. It then reads the
 * accessibility tree out as lines (role, name, dimmed, value, description) and compares them with
 * the expected reading order. It also checks where Tab takes the focus, that the focused button
 * draws its ring, what Return and Escape do, and which texts are announced when they change.
 * Expected texts come from the English table or from the model, so they follow whatever the code
 * sets.
 */
#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QMenu>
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
#include "ui/qt/StatusItem.h"
#include "ui/qt/StatusWindow.h"
#include "ui/qt/Style.h"
#include "support/TempRoot.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/qt/UninstallWindow.h"

namespace {

using lv::test::QtAgent;
using lv::test::readOut;
using lv::test::tabOrder;
using lv::test::FocusCase;
using lv::test::expectFocusRings;
using Lines = std::vector<std::string>;

// Looks the key up in the cached English table; it dereferences the table, so a failed load ends
// the test here.
std::string english(const char* key) { return lv::test::englishTable()->text(key); }

// Drives a launch request into its error state and expects the whole tree in reading order; the
// heading and step lines take their text from the model, so they match whatever the states put
// there.
TEST(StatusWindowAccessibility, ReadsEachTextAndButtonWithItsRole) {
  QtAgent a;
  a.states.setLaunchingRequestReceivedState();
  a.states.setLaunchRequestErrorState();
  // Runs whatever the state calls left pending on the manual loop, so the window is up to date
  // before its tree is read.
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  const Lines lines = readOut("status window, launch error", window);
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
  // The window is brought to the front between the states; readInto skips any node whose state is
  // invisible, so a hidden window would read as nothing.
  a.controller.bringWindowToFront();
  a.states.setSessionValidatedState();
  a.loop.runPending();
  const Lines lines = readOut("status window, validating", a.frontEnd.statusWindow());
  // Only this one line is checked, by its exact text: the role, the name, then the value
  // interface's current value converted to text.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "progress bar \"Progress\" value 500"), lines.end());
}

// The status window offering an update (Collect Support Data, Update later, Update now),
// shown and active unless told otherwise.
lv::StatusWindow& offerUpdate(QtAgent& a, bool shown = true) {
  a.states.setInitialisingState();
  a.states.setUpdateCheck([] { return true; }, {});
  a.states.setUpdateNowState();
  a.loop.runPending();
  auto& window = a.frontEnd.statusWindow();
  // When shown is false the window stays hidden, for callers such as tabOrder that show and
  // activate it themselves.
  if (shown) {
    window.show();
    window.activateWindow();
    QApplication::processEvents();
  }
  return window;
}

TEST(StatusWindowAccessibility, TabVisitsEveryShownButtonInReadingOrder) {
  QtAgent a;
  auto& window = offerUpdate(a, false);
  const std::string later = english("Update later button message - Update later");
  const std::string now = english("Update now button message - Update now");
  // Five presses: the first moves the focus from the window to the first button, and the fifth
  // comes after the title-bar close control and wraps back to the first, which shows that the
  // cycle closes.
  EXPECT_EQ(tabOrder(window, 5), (Lines{"Collect Support Data", later, now, "Close window", "Collect Support Data"}));
}

// The status window's buttons, as the update offer shows them.
TEST(StatusWindowAccessibility, FocusedButtonShowsTheFocusRing) {
  QtAgent a;
  auto& window = offerUpdate(a);
  const FocusCase buttons[] = {{"collect-support-data", &window.supportDataButton()},
                               {"update-later", &window.updateLaterButton()},
                               {"update-now", &window.updateNowButton()},
                               {"close-window", &window.titleCloseButton()}};
  // Each button must draw more ring-coloured pixels when focused than when not, and its picture is
  // saved as focus-<name>.png.
  expectFocusRings(window, buttons, "focus-");
}

TEST(StatusWindowAccessibility, ReturnPressesTheDefaultOrFocusedButtonAndEscapeCloses) {
  QtAgent a;
  auto& window = offerUpdate(a);
  EXPECT_EQ(window.defaultButton(), &window.updateNowButton());
  // With a button focused, keypad Enter goes to that button and not to the default Update now
  // button.
  window.updateLaterButton().setFocus();
  lv::test::pressKey(window, Qt::Key_Enter);
  EXPECT_EQ(a.calls, Lines{"updateLater"}) << "the focused button wins";

  // Clearing the focus leaves no focus widget, so pressKey sends Return to the window itself and
  // the default button takes it; calls accumulate, which gives two entries.
  window.updateLaterButton().clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  lv::test::pressKey(window, Qt::Key_Return);
  EXPECT_EQ(a.calls, (Lines{"updateLater", "updateNow"}));

  bool closed = false;
  // The actions given here record only windowWillClose, so the flag shows what Escape did.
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
  // The observer captures the local vector by reference, so it is removed below, before the vector
  // goes out of scope and before the results are read.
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
  // The heading is expected to be announced exactly once. The step line may change several times,
  // but its last announcement must be the model's current text, and no text may repeat.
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
  // Agree and disagree each append to answers, which the Return press at the end checks.
  view.showAgreement("1. The licensee may use the software.", {.agree = [&] { answers.push_back("agree"); },
                                                                 .disagree = [&] { answers.push_back("disagree"); }});
  // Shown before the read, since readInto skips invisible nodes.
  view.show();
  const Lines lines = readOut("licence window", view);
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
  // The focus goes to the agreement text first, then the two buttons, then the close control; four
  // presses end there without wrapping.
  EXPECT_EQ(tabOrder(view, 4), (Lines{"Licence agreement", "Disagree", "Agree", "Close window"}));
  const FocusCase buttons[] = {{"disagree", &view.cancelButton()},
                               {"agree", &view.acceptButton()},
                               {"close-window", &view.titleCloseButton()}};
  expectFocusRings(view, buttons, "focus-licence-");

  // Even with the text area holding the focus, Return reaches the default Agree button.
  view.textView().setFocus();
  lv::test::pressKey(view, Qt::Key_Return);
  EXPECT_EQ(answers, Lines{"agree"}) << "Agree is the default button";
}

TEST(DeviceInformationAccessibility, EachRowIsOneLineAndIconsAreNotRead) {
  QtAgent a;
  // The texts are given with the owner before the OS line, but the expected lines read the OS line
  // first, so the reading order follows the view's layout and not the argument order.
  const lv::DeviceInformationTexts texts{"Lab Mac 7", "16 GB Memory", "Integrated GPU",
                                         "Institution owned (Laptop)", "MacOS Sonoma (14.2.1)", "CAMPUS"};
  a.frontEnd.showDeviceInformationWindow(texts);
  auto& view = a.frontEnd.deviceInformationView();
  const Lines lines = readOut("device information", view);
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
  // The close control is the only stop, so the second Tab wraps back to it.
  EXPECT_EQ(tabOrder(view, 2), (Lines{"Close window", "Close window"}));
  const FocusCase buttons[] = {{"close-window", &view.titleCloseButton()}};
  expectFocusRings(view, buttons, "focus-device-information-");
  // Escape, sent to the focus widget or else to the view, hides the view.
  lv::test::pressKey(view, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
}

TEST(AboutAccessibility, ReadsTheVersionAndClosesOnEscape) {
  QtAgent a;
  // The version provider returns a fixed string, and the read-out line shows it with its prefix.
  lv::AboutWindow about(a.model, a.frontEnd, [] { return std::optional<std::string>("2.4.1"); });
  about.aboutMenuClicked();
  auto& view = a.frontEnd.aboutView();
  const Lines lines = readOut("about", view);
  EXPECT_EQ(lines, (Lines{"window \"About Lumivane\"", "text \"About Lumivane\"", "button \"Close window\" (Close)",
                          "text \"Client Version 2.4.1\""}));
  // One press and one stop: only the close control takes the focus.
  EXPECT_EQ(tabOrder(view, 1), Lines{"Close window"});
  const FocusCase buttons[] = {{"close-window", &view.titleCloseButton()}};
  expectFocusRings(view, buttons, "focus-about-");
  lv::test::pressKey(view, Qt::Key_Escape);
  EXPECT_FALSE(view.isVisible());
}

// Shows the menu as a click on the status icon does, and returns where each press of
// Down takes its highlight.
Lines arrowOrder(QMenu& menu, int presses) {
  // Popping up at the origin stands for the click on the status icon; processing events lets the
  // menu show before any key is sent.
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  Lines order;
  for (int i = 0; i < presses; ++i) {
    // pressKey sends the key to the focus widget if there is one, otherwise to the menu.
    lv::test::pressKey(menu, Qt::Key_Down);
    order.push_back(menu.activeAction() != nullptr ? menu.activeAction()->text().toStdString() : "(none)");
  }
  return order;
}

TEST(StatusMenuAccessibility, ReadsEachItemArrowsPastTheDimmedOnesAndSaysANewActivity) {
  QtAgent a;
  a.baseUrl = "https://portal.example.edu/apps";
  // Lets the menu controller prepare its items as it does when the menu is about to open.
  a.menu.menuWillOpen();
  auto& menu = a.frontEnd.statusItem().menu();
  // Popped up so the menu is visible; readInto would skip it otherwise.
  menu.popup(QPoint(0, 0));
  const Lines lines = readOut("status menu, idle", menu);
  EXPECT_EQ(lines, (Lines{
                       "menu \"Lumivane\"",
                       "menu item \"Lumivane is running\" dimmed",
                       "separator",
                       "menu item \"About\"",
                       "menu item \"Device Information\"",
                       "menu item \"Launch Portal\"",
                       "menu item \"Collect Support Data\"",
                       "menu item \"Quit\"",
                   }));
  // Hidden first because arrowOrder pops it up again. Six Down presses skip the dimmed status line
  // and the separator, then wrap from Quit back to About.
  menu.hide();
  EXPECT_EQ(arrowOrder(menu, 6), (Lines{"About", "Device Information", "Launch Portal", "Collect Support Data", "Quit",
                                        "About"}));
  // Return on the highlighted About item records about and closes the menu.
  lv::test::pressKey(menu, Qt::Key_Return);
  EXPECT_EQ(a.calls, Lines{"about"}) << "Return chooses the highlighted item";
  EXPECT_FALSE(menu.isVisible());
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  // Escape closes without choosing anything, so calls stays as it was.
  lv::test::pressKey(menu, Qt::Key_Escape);
  EXPECT_FALSE(menu.isVisible()) << "Escape closes the menu";
  EXPECT_EQ(a.calls, Lines{"about"});

  // The activity line is said when it changes, and only then; while busy it opens the window.
  lv::test::Announcements said;
  // Adding the same activity twice is announced once, and removing it announces the idle status
  // line that comes back.
  a.menu.addItemToMenuWithTitle(std::string(lv::kActivityValidating));
  a.loop.runPending();
  a.menu.addItemToMenuWithTitle(std::string(lv::kActivityValidating));
  a.loop.runPending();
  a.menu.removeItemFromMenuWithTitle(std::string(lv::kActivityValidating));
  a.loop.runPending();
  EXPECT_EQ(said.of(menu), (Lines{std::string(lv::kActivityValidating), "Lumivane is running"}));
  // With the activity set again, the second line of the tree reads the busy status, and Quit is no
  // longer offered.
  a.menu.addItemToMenuWithTitle(std::string(lv::kActivityValidating));
  a.loop.runPending();
  menu.popup(QPoint(0, 0));
  const Lines busy = readOut("status menu, validating", menu);
  // Guards the index used below.
  ASSERT_GE(busy.size(), 2u);
  EXPECT_EQ(busy[1], "menu item \"Lumivane is validating\"");
  EXPECT_EQ(std::find(busy.begin(), busy.end(), "menu item \"Quit\""), busy.end());
  menu.hide();
}

// The uninstaller as its delegate drives it: the confirmation, the removal (which Escape
// cannot end) and its outcome, each read out; every change of state said.
TEST(UninstallerAccessibility, TreeKeysAndAnnouncementsThroughARemoval) {
  namespace un = lv::uninstaller;
  // The environment points the paths at a temporary root, and the clock, the main queue and the
  // view at the test's own objects.
  lv::test::TempRoot root;
  auto clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop(clock);
  const auto bundle = std::filesystem::path(LV_BUILD_DIR) / "bundles/LumivaneUninstall.app";
  un::UninstallWindow window(bundle / "Contents/Resources");
  // Background tasks are collected here instead of run, so the test decides when the removal
  // finishes.
  std::vector<lv::Task> background;
  int terminated = 0;
  un::UninstallerEnvironment env;
  env.bundlePath = bundle;
  env.paths = std::make_shared<lv::Paths>(root.path(), nullptr);
  env.clock = clock;
  env.mainQueue = &loop;
  env.view = &window;
  env.executeInBackground = [&](lv::Task task) { background.push_back(std::move(task)); };
  // exitProcess does nothing and terminate only counts its calls, so the test process survives
  // whatever the delegate does.
  env.exitProcess = [](int) {};
  env.terminate = [&] { ++terminated; };
  un::AppDelegate app(env);
  // The four actions are given by position (remove, cancel, ok, then window close), and each
  // forwards to the delegate.
  window.setActions({[&] { app.onRemove(); }, [&] { app.onCancel(); }, [&] { app.onOk(); },
                     [&] { app.windowWillClose(); }});
  // The delegate sets the window up before it is shown and read as the confirmation.
  app.applicationDidFinishLaunching();
  window.show();
  QApplication::processEvents();

  const std::string question =
      "Lumivane and all its components will be removed from this computer. You will be asked for an "
      "administrator's password.";
  const Lines confirming = readOut("uninstaller, confirmation", window);
  const FocusCase uninstallerButtons[] = {{"cancel", &window.cancelButton()}, {"remove", &window.removeButton()},
                                          {"close-window", &window.titleCloseButton()}};
  expectFocusRings(window, uninstallerButtons, "focus-uninstaller-");
  EXPECT_EQ(confirming, (Lines{
                            "window \"Lumivane Uninstaller\"",
                            "text \"Lumivane Uninstaller\"",
                            "button \"Close window\" (Close)",
                            "text \"Uninstall Lumivane\" (Main state)",
                            "text \"" + question + "\" (Current step)",
                            "button \"Cancel\"",
                            "button \"Remove\"",
                        }));
  // Four presses pass Cancel, Remove and the close control, then wrap back to Cancel.
  EXPECT_EQ(tabOrder(window, 4), (Lines{"Cancel", "Remove", "Close window", "Cancel"}));

  // Announcements are recorded only from here on, so the setup above is not counted.
  lv::test::Announcements said;
  // With neither button focused, Return sent to the window goes to the default Remove button.
  window.removeButton().clearFocus();
  window.cancelButton().clearFocus();
  ASSERT_EQ(window.defaultButton(), &window.removeButton());
  lv::test::pressKey(window, Qt::Key_Return);
  ASSERT_TRUE(app.isRemoving()) << "Return pressed Remove";
  // The removal's heading and its message are each announced exactly once.
  EXPECT_EQ(said.of(window.titleLabel()), Lines{"Uninstalling..."});
  EXPECT_EQ(said.of(window.messageLabel()),
            Lines{"Please wait until the current program is finished uninstalling."});
  const Lines removing = readOut("uninstaller, removing", window);
  // Index 2 is the close control, now dimmed, and index 3 is the heading; no line may name the
  // Remove button any more.
  EXPECT_EQ(removing[2], "button \"Close window\" dimmed (Close)");
  EXPECT_EQ(removing[3], "text \"Uninstalling...\" (Main state)");
  for (const auto& line : removing) EXPECT_EQ(line.find("button \"Remove\""), std::string::npos);

  // Neither Escape nor a close request ends the removal: close returns false and terminate is not
  // called.
  lv::test::pressKey(window, Qt::Key_Escape);
  EXPECT_TRUE(window.isVisible()) << "Escape does not end a removal";
  EXPECT_FALSE(window.close());
  EXPECT_EQ(terminated, 0);

  // The removal ends (here: the script is not the one this build ships).
  said.clear();
  // Remove queued exactly one background task; running it and then the loop delivers the outcome
  // to the window.
  ASSERT_EQ(background.size(), 1u);
  background.front()();
  loop.runPending();
  const std::string outcome = window.titleLabel().text().toStdString();
  // The outcome text is not fixed here; it only has to differ from the in-progress heading and be
  // announced once.
  EXPECT_NE(outcome, "Uninstalling...");
  EXPECT_EQ(said.of(window.titleLabel()), Lines{outcome});
  const Lines finished = readOut("uninstaller, finished", window);
  EXPECT_EQ(finished[2], "button \"Close window\" (Close)");
  EXPECT_EQ(finished[3], "text \"" + outcome + "\" (Main state)");
  // The finished window ends with an OK button, which is also the default.
  EXPECT_EQ(finished.back(), "button \"OK\"");
  EXPECT_EQ(window.defaultButton(), &window.okButton());
  // Escape now closes the window, and that reaches terminate exactly once.
  lv::test::pressKey(window, Qt::Key_Escape);
  EXPECT_EQ(terminated, 1) << "Escape closes the finished window as its cross does";
}

}  // namespace

// runGuiTests picks the offscreen platform unless one is already set, so these tests need no
// display.
int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
