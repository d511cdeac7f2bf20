/*
 * Tests the Qt uninstall window by driving it through controlChanged, the way a delegate does, and
 * then reading back its widgets. Its button callbacks are recorded as strings, so each test can
 * check which actions fired and in what order. The last test wires a real AppDelegate to the
 * window, with a manual clock and stubbed process hooks, and checks the confirmation and
 * uninstalling states it produces.
 */
#include <memory>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "support/TempRoot.h"
#include "uninstaller/AppDelegate.h"
#include "uninstaller/qt/UninstallWindow.h"

namespace {

using namespace lv::uninstaller;

// Appends one name per callback in call order; the lambdas capture this, so the recorder must stay
// at a fixed address while the window can call them.
struct Recorded {
  std::vector<std::string> actions;
  UninstallWindowActions actionsFor() {
    // The order must match UninstallWindowActions' fields: remove, cancel, ok, windowWillClose.
    return {[this] { actions.push_back("remove"); }, [this] { actions.push_back("cancel"); },
            [this] { actions.push_back("ok"); }, [this] { actions.push_back("windowWillClose"); }};
  }
};

}  // namespace

TEST(UninstallWindow, ShowsWhatItIsToldAndReportsItsButtons) {
  UninstallWindow window({});
  Recorded recorded;
  window.setActions(recorded.actionsFor());
  window.show();
  window.controlChanged(control::kTitleLabel, std::string("Uninstalling..."));
  window.controlChanged(control::kMessageLabel, std::string("<b>not markup</b>"));
  window.controlChanged(control::kProgressBarHidden, false);
  window.controlChanged(control::kProgressBarValue, 42.0);
  window.controlChanged(control::kOkButtonHidden, true);
  window.controlChanged(control::kLoaderImageViewHidden, false);
  window.controlChanged(control::kSuccessImage, std::string("error_icon"));
  window.controlChanged(control::kSuccessImageViewHidden, false);
  EXPECT_EQ(window.titleLabel().text(), "Uninstalling...");
  EXPECT_EQ(window.messageLabel().text(), "<b>not markup</b>");
  // Plain text, so the tags are shown literally rather than rendered as bold.
  EXPECT_EQ(window.messageLabel().textFormat(), Qt::PlainText);
  EXPECT_TRUE(window.progressBar().isVisible());
  EXPECT_EQ(window.progressBar().value(), 42);
  EXPECT_TRUE(window.okButton().isHidden());
  EXPECT_TRUE(window.loaderImageView().isVisible());
  EXPECT_TRUE(window.successImageView().isVisible());
  EXPECT_EQ(window.successImage(), "error_icon");

  window.removeButton().click();
  window.cancelButton().click();
  // The OK button was hidden above; it is shown again before its click so all three buttons reach
  // the recorder.
  window.controlChanged(control::kOkButtonHidden, false);
  window.okButton().click();
  // No "windowWillClose" is expected because the window is never closed here.
  EXPECT_EQ(recorded.actions, (std::vector<std::string>{"remove", "cancel", "ok"}));
}

TEST(UninstallWindow, CloseControlDisabledKeepsTheWindowOpen) {
  UninstallWindow window({});
  Recorded recorded;
  window.setActions(recorded.actionsFor());
  window.show();
  window.controlChanged(control::kCloseEnabled, false);
  EXPECT_FALSE(window.titleCloseButton().isEnabled());
  // close() returns false when refused, and nothing is recorded.
  EXPECT_FALSE(window.close());  // the window manager's close is refused as well
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(recorded.actions.empty());
  window.controlChanged(control::kCloseEnabled, true);
  EXPECT_TRUE(window.titleCloseButton().isEnabled());
  EXPECT_TRUE(window.close());
  // Only the accepted close reports windowWillClose.
  EXPECT_EQ(recorded.actions, std::vector<std::string>{"windowWillClose"});
}

// The delegate's confirmation state, as the window shows it.
TEST(UninstallWindow, StartsInTheConfirmationStateOfTheDelegate) {
  lv::test::TempRoot root;
  auto clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop(clock);
  const auto bundle = std::filesystem::path(LV_BUILD_DIR) / "bundles/LumivaneUninstall.app";
  UninstallWindow window(bundle / "Contents/Resources");
  UninstallerEnvironment env;
  env.bundlePath = bundle;
  env.paths = std::make_shared<lv::Paths>(root.path(), nullptr);
  env.clock = clock;
  env.mainQueue = &loop;
  env.view = &window;
  // Background tasks are dropped and exit and terminate do nothing, so no removal runs and the
  // test process survives onRemove.
  env.executeInBackground = [](lv::Task) {};
  env.exitProcess = [](int) {};
  env.terminate = [] {};
  AppDelegate app(env);
  // Launching puts the delegate's confirmation state into the window.
  app.applicationDidFinishLaunching();
  window.show();
  EXPECT_EQ(window.titleLabel().text(), "Uninstall Lumivane");
  EXPECT_TRUE(window.removeButton().isVisible());
  EXPECT_TRUE(window.cancelButton().isVisible());
  EXPECT_FALSE(window.okButton().isVisible());
  EXPECT_FALSE(window.progressBar().isVisible());
  EXPECT_FALSE(window.loaderImageView().isVisible());
  app.onRemove();
  EXPECT_EQ(window.titleLabel().text(), "Uninstalling...");
  EXPECT_FALSE(window.removeButton().isVisible());
  EXPECT_TRUE(window.loaderImageView().isVisible());
  // Uninstalling disables the window's close control.
  EXPECT_FALSE(window.titleCloseButton().isEnabled());
}

// Runs the tests through the shared GUI test runner instead of gtest's default main.
int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
