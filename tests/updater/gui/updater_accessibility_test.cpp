// What assistive technology finds in the updater's window and status menu, under the
// offscreen platform: each control's name and role, keys, and the states said as they change.
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "gui/AccessibilityWalk.h"
#include "platform/Localization.h"
#include "updater/StatusMenu.h"
#include "updater/WindowModel.h"
#include "updater/WindowStates.h"
#include "updater/qt/QtUpdaterFrontEnd.h"
#include "gui/GuiMain.h"
#include "updater/gui/QtUpdaterFixture.h"

namespace lv::updater {
namespace {

using fixture::QtUpdater;

using Lines = std::vector<std::string>;
using test::readOut;

// While downloading, the title and message are announced as they change, and no key reaches a
// button or closes the window.
TEST(UpdaterAccessibility, WhileUpdatingTheStateIsReadAndSaidAndEscapeKeepsTheWindow) {
  QtUpdater u;
  // Created before the state changes, so it records everything said from here on.
  test::Announcements said;
  u.states.setInitialState();
  u.frontEnd.orderWindowFront();
  auto& w = u.frontEnd.window();
  // The heading set by the initial state stays; only the step line changes.
  u.states.setDownloadingUpdateState();
  // Flushes queued widget updates before the label texts are read.
  QApplication::processEvents();
  const std::string main = w.titleLabel().text().toStdString();
  const std::string step = w.messageLabel().text().toStdString();
  EXPECT_EQ(main, "Checking for a newer Lumivane…");
  EXPECT_EQ(step, "Downloading the update…");
  // Each text once, when it first shows: the heading stays from the first state.
  EXPECT_EQ(said.of(w.titleLabel()), Lines{main});
  // Asserted first because back() on an empty list would be undefined.
  ASSERT_FALSE(said.of(w.messageLabel()).empty());
  EXPECT_EQ(said.of(w.messageLabel()).back(), step);

  // readOut walks the window's accessibility tree in order, giving each node's role and name,
  // dimmed when it is disabled, and its description in parentheses.
  const Lines lines = readOut("updater, downloading", w);
  EXPECT_EQ(lines, (Lines{
                       "window \"Lumivane Updater\"",
                       "text \"Lumivane Updater\"",
                       "button \"Close window\" dimmed (Close)",
                       "text \"Lumivane\"",
                       "text \"" + main + "\" (Main state)",
                       "text \"" + step + "\" (Current step)",
                       "progress bar \"Progress\" value 40",
                   }));

  // Nothing to press while it works: Tab finds no button, Escape and Return do nothing.
  EXPECT_EQ(test::tabOrder(w, 1), Lines{"(none)"});
  // The keys are sent to the window; the checks after them show that neither closes it nor reaches
  // the user actions.
  test::pressKey(w, Qt::Key_Escape);
  test::pressKey(w, Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());
  EXPECT_TRUE(u.actions.calls.empty());

  // The same state again says nothing new.
  said.clear();
  // The texts are unchanged, so nothing is announced again.
  u.states.setDownloadingUpdateState();
  EXPECT_TRUE(said.of(w.titleLabel()).empty());
}

TEST(UpdaterAccessibility, TheErrorIsReadWithItsCloseButtonWhichReturnAndEscapeReach) {
  QtUpdater u;
  u.states.setInitialState();
  u.frontEnd.orderWindowFront();
  u.states.setDownloadingUpdateState();
  auto& w = u.frontEnd.window();
  // Created after the downloading state, so only the error's texts are recorded.
  test::Announcements said;
  // The close control is enabled by hand before the error state, as the window test also does.
  u.frontEnd.setCloseControlEnabled(true);
  u.states.setUpdateErrorState("failed-download-failed");
  EXPECT_EQ(said.of(w.titleLabel()), Lines{"Lumivane could not be updated"});
  EXPECT_EQ(said.of(w.messageLabel()), Lines{"The update could not be downloaded."});

  const Lines lines = readOut("updater, error", w);
  EXPECT_EQ(lines, (Lines{
                       "window \"Lumivane Updater\"",
                       "text \"Lumivane Updater\"",
                       "button \"Close window\" (Close)",
                       "text \"Lumivane\"",
                       "text \"Lumivane could not be updated\" (Main state)",
                       "text \"The update could not be downloaded.\" (Current step)",
                       "text \"The update did not complete. Lumivane keeps working with the version you have.\" "
                       "(Additional information)",
                       "text \"If this keeps happening, please contact your IT support desk.\" (Contact support)",
                       "button \"Close\"",
                   }));
  // Three Tab presses wrap back to Close, so exactly the two buttons take focus.
  EXPECT_EQ(test::tabOrder(w, 3), (Lines{"Close", "Close window", "Close"}));
  const test::FocusCase buttons[] = {{"close", &w.closeButton()}, {"close-window", &w.titleCloseButton()}};
  test::expectFocusRings(w, buttons, "focus-updater-");

  // With no button focused, Return goes to the default button rather than to a focused one.
  w.closeButton().clearFocus();
  w.titleCloseButton().clearFocus();
  EXPECT_EQ(w.defaultButton(), &w.closeButton());
  test::pressKey(w, Qt::Key_Return);
  EXPECT_EQ(u.actions.calls, Lines{"onCloseButtonPressed"});
  // Escape reaches windowWillClose, the same path as the title-bar close control.
  test::pressKey(w, Qt::Key_Escape);
  EXPECT_EQ(u.actions.calls, (Lines{"onCloseButtonPressed", "windowWillClose"})) << "Escape does what the cross does";
}

TEST(UpdaterAccessibility, TheMenuReadsItsLinesAndSaysANewOne) {
  QtUpdater u;
  auto& menu = u.frontEnd.menu();
  // Popped up, with events processed, so the menu is laid out before it is read.
  menu.popup(QPoint(0, 0));
  QApplication::processEvents();
  const Lines checking = readOut("updater menu, checking", menu);
  EXPECT_EQ(checking, (Lines{"menu \"Lumivane Updater\"", "menu item \"Lumivane is checking for updates\"",
                             "menu item \"Version 1.0.0\" dimmed"}));
  test::pressKey(menu, Qt::Key_Down);
  ASSERT_NE(menu.activeAction(), nullptr);
  EXPECT_EQ(menu.activeAction()->text(), "Lumivane is checking for updates");
  // The version line is disabled, so Down stays on the one enabled item.
  test::pressKey(menu, Qt::Key_Down);
  EXPECT_EQ(menu.activeAction()->text(), "Lumivane is checking for updates") << "the version line is passed over";
  // Return triggers the item, which asks for the window.
  test::pressKey(menu, Qt::Key_Return);
  EXPECT_EQ(u.actions.calls, Lines{"showWindow"});
  // Hidden before the announcements below are recorded.
  menu.hide();

  test::Announcements said;
  u.menu.removeCheckingForUpdates();
  u.menu.addUpdatingItem();
  // Both the version line and the new item are announced, in that order.
  EXPECT_EQ(said.of(menu), (Lines{"Version 1.0.0", "Lumivane is updating"}));
}

}  // namespace
}  // namespace lv::updater

// Hands the arguments to runGuiTests, which runs every test here.
int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
