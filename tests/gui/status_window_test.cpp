/*
 * Verifies that the status window shows what StatusWindowModel holds. Each Scene drives a
 * QtAgent's states or controller, runs the pending loop tasks, then checks every control against
 * the model and against the scene's own expectations. It also checks that visible button titles
 * fit, and saves screenshots. The other tests cover a front end attached to a model that already
 * has values, timed hiding and floating on the agent's fake clock, buttons reaching the
 * controller, and outside text shown literally rather than as markup.
 */
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QToolButton>
#include <QWindow>
#include <gtest/gtest.h>

#include "gui/GuiTest.h"
#include "ui/qt/StatusWindow.h"

namespace {

using lv::test::QtAgent;

QString q(const std::string& s) { return QString::fromStdString(s); }

// Every control shows what the model holds.
void expectWindowShowsModel(lv::StatusWindow& window, const lv::StatusWindowModel& model) {
  EXPECT_EQ(window.heading().text(), q(model.mainStateValue()));
  EXPECT_EQ(window.currentStep().text(), q(model.currentStateValue()));
  EXPECT_EQ(window.additionalInformation().toPlainText(), q(model.additionalInformationValue()));
  EXPECT_EQ(window.contactSupport().text(), q(model.contactSupportValue()));
  EXPECT_EQ(window.progressBar().isHidden(), model.progressBarHiddenValue());
  // The model holds a percentage and the bar counts kProgressSteps steps. For example, 50% becomes
  // kProgressSteps / 2, rounded to the nearest step, which the validating-50 scene relies on.
  EXPECT_EQ(window.progressBar().value(),
            std::lround(model.progressBarValue() * lv::StatusWindow::kProgressSteps / 100));
  EXPECT_EQ(window.closeButton().isHidden(), model.closeButtonHiddenValue());
  EXPECT_EQ(window.closeButton().text(), q(model.closeButtonTitleValue()));
  EXPECT_EQ(window.updateNowButton().isHidden(), model.updateNowButtonHiddenValue());
  EXPECT_EQ(window.updateNowButton().text(), q(model.updateNowButtonTitleValue()));
  EXPECT_EQ(window.updateLaterButton().isHidden(), model.updateLaterButtonHiddenValue());
  EXPECT_EQ(window.updateLaterButton().text(), q(model.updateLaterButtonTitleValue()));
}

// Looks up a message key in the test English table, as the window would show it.
QString english(const char* key) { return q(lv::test::englishTable()->text(key)); }

struct Scene {
  std::string name;
  std::function<void(QtAgent&)> drive;
  std::function<void(lv::StatusWindow&)> expect;
};

// Lets gtest print a Scene by its name in failure messages instead of dumping raw bytes.
void PrintTo(const Scene& scene, std::ostream* os) { *os << scene.name; }

// A title wider than its button would be cut off.
void expectButtonTitlesFit(lv::StatusWindow& window) {
  // Pending layout requests are handled first, so the widths reflect the current titles before
  // they are measured.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (auto* button : {&window.closeButton(), &window.updateNowButton(), &window.updateLaterButton(),
                       &window.supportDataButton()}) {
    // Hidden buttons are skipped, because their geometry is not laid out for display.
    if (button->isHidden()) continue;
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_GE(button->width(), button->sizeHint().width());
  }
}

const std::string kPolicyOutput =
    "Firefox has been installed from Self Service.\nYou can find it in your Applications folder.";

std::vector<Scene> scenes() {
  return {
      {"initialising",
       [](QtAgent& a) {
         a.states.setInitialisingState();
         a.controller.bringWindowToFront();
       },
       [](lv::StatusWindow& w) {
         EXPECT_EQ(w.heading().text(), english("Main state message - initialising"));
         EXPECT_FALSE(w.progressBar().isHidden());
         EXPECT_TRUE(w.closeButton().isHidden());
       }},
      {"validating-50",
       [](QtAgent& a) {
         a.states.setInitialisingState();
         a.states.setValidationRequestReceivedState();
         a.controller.bringWindowToFront();
         // Validation completes after the window is brought forward, and the scene expects the bar
         // at half.
         a.states.setSessionValidatedState();
       },
       [](lv::StatusWindow& w) {
         EXPECT_EQ(w.heading().text(), english("Main state message - validating"));
         EXPECT_EQ(w.currentStep().text(), english("Current state message - validated"));
         EXPECT_EQ(w.progressBar().value(), lv::StatusWindow::kProgressSteps / 2);
       }},
      {"launch-error",
       [](QtAgent& a) {
         a.states.setLaunchingRequestReceivedState();
         a.states.setLaunchRequestErrorState();
       },
       [](lv::StatusWindow& w) {
         EXPECT_TRUE(w.progressBar().isHidden());
         EXPECT_FALSE(w.closeButton().isHidden());
         EXPECT_EQ(w.closeButton().text(), english("Close button message - close"));
         EXPECT_EQ(w.additionalInformation().toPlainText(), english("Additional state message - launch error"));
         EXPECT_EQ(w.contactSupport().text(), english("Contact support state message - contact"));
       }},
      {"update-now",
       [](QtAgent& a) {
         a.states.setInitialisingState();
         // An update check that always reports true lets setUpdateNowState show both update
         // buttons.
         a.states.setUpdateCheck([] { return true; }, {});
         a.states.setUpdateNowState();
       },
       [](lv::StatusWindow& w) {
         EXPECT_FALSE(w.updateNowButton().isHidden());
         EXPECT_FALSE(w.updateLaterButton().isHidden());
         EXPECT_TRUE(w.closeButton().isHidden());
         EXPECT_EQ(w.updateNowButton().text(), english("Update now button message - Update now"));
         EXPECT_EQ(w.updateLaterButton().text(), english("Update later button message - Update later"));
       }},
      {"jamf-policy-success",
       [](QtAgent& a) {
         a.states.setLaunchingRequestReceivedState();
         a.states.setJamfPolicySuccessMsg(kPolicyOutput);
       },
       [](lv::StatusWindow& w) {
         EXPECT_EQ(w.additionalInformation().toPlainText(), q(kPolicyOutput));
         // The two-line output becomes two text blocks, so the newline is kept rather than
         // collapsed.
         EXPECT_EQ(w.additionalInformation().document()->blockCount(), 2);
         EXPECT_EQ(w.closeButton().text(), english("OK button message - OK"));
       }},
  };
}

class StatusWindowScenes : public ::testing::TestWithParam<Scene> {};

TEST_P(StatusWindowScenes, ControlsShowTheModelAndAreCaptured) {
  QtAgent agent;
  GetParam().drive(agent);
  agent.loop.runPending();
  auto& window = agent.frontEnd.statusWindow();
  expectWindowShowsModel(window, agent.model);
  GetParam().expect(window);
  EXPECT_TRUE(window.isVisible());
  expectButtonTitlesFit(window);
  lv::test::saveScreenshots(window, "status-" + GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(States, StatusWindowScenes, ::testing::ValuesIn(scenes()),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           // Dashes become underscores, because gtest allows only letters, digits
                           // and underscores in parameter names.
                           for (auto& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

TEST(StatusWindow, AttachingShowsWhatTheModelAlreadyHolds) {
  QtAgent source;
  source.states.setLaunchingRequestReceivedState();
  source.states.setDeployErrorState();
  source.loop.runPending();
  lv::QtFrontEnd late({});
  // The model already holds an error state, so attach must show it at once without any new change.
  // detach releases the model before the scene ends.
  late.attach(source.model, source.controller, source.menu);
  expectWindowShowsModel(late.statusWindow(), source.model);
  EXPECT_TRUE(late.statusWindow().isVisible());
  late.detach();
}

TEST(StatusWindow, WindowFollowsWindowVisibleValueAndTheHideHelpers) {
  QtAgent agent;
  auto& window = agent.frontEnd.statusWindow();
  agent.states.setLaunchRequestErrorState();
  EXPECT_TRUE(window.isVisible());

  agent.controller.hideWindowWithDelay();
  // The delayed hide takes exactly 1000 ms on the fake clock: at 999 ms the window is still up,
  // and one more millisecond hides it.
  agent.loop.advanceAndRun(*agent.clock, std::chrono::milliseconds(999));
  EXPECT_TRUE(window.isVisible());
  agent.loop.advanceAndRun(*agent.clock, std::chrono::milliseconds(1));
  EXPECT_FALSE(window.isVisible());

  // A repeated "visible" still shows a window the user closed meanwhile.
  agent.model.setWindowVisibleValue(true);
  window.close();
  // Setting the same value again must still show the window, even though the model did not change.
  agent.model.setWindowVisibleValue(true);
  EXPECT_TRUE(window.isVisible());
}

TEST(StatusWindow, FloatsForOneHundredMillisecondsWhenBroughtToFront) {
  QtAgent agent;
  auto& window = agent.frontEnd.statusWindow();
  agent.controller.bringWindowToFront();
  ASSERT_NE(window.windowHandle(), nullptr);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  // Stays-on-top lasts 100 ms: still set at 99 ms and cleared at 100, on both the native window
  // and the widget, and the window stays visible.
  agent.loop.advanceAndRun(*agent.clock, std::chrono::milliseconds(99));
  EXPECT_TRUE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  agent.loop.advanceAndRun(*agent.clock, std::chrono::milliseconds(1));
  EXPECT_FALSE(window.windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(window.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(window.isVisible());
}

struct Press {
  std::string name;
  std::function<void(lv::StatusWindow&)> press;
  std::vector<std::string> calls;
  bool visibleAfter;
};

TEST(StatusWindow, ButtonsAndClosingReachTheController) {
  const std::vector<Press> presses{
      {"close button", [](lv::StatusWindow& w) { w.closeButton().click(); }, {}, false},
      {"support data", [](lv::StatusWindow& w) { w.supportDataButton().click(); }, {"collectSupportData"}, true},
      {"update now", [](lv::StatusWindow& w) { w.updateNowButton().click(); }, {"updateNow"}, true},
      {"update later", [](lv::StatusWindow& w) { w.updateLaterButton().click(); }, {"updateLater"}, true},
      // With both update buttons up, closing the window quits the agent.
      {"title-area cross", [](lv::StatusWindow& w) { w.titleCloseButton().click(); }, {"terminate"}, false},
  };
  for (const auto& press : presses) {
    SCOPED_TRACE(press.name);
    QtAgent agent;
    // Every case starts in the update-now state with the close button forced visible, so all four
    // buttons can be clicked.
    agent.states.setUpdateCheck([] { return true; }, {});
    agent.states.setUpdateNowState();
    agent.model.setCloseButtonHiddenValue(false);
    auto& window = agent.frontEnd.statusWindow();
    ASSERT_TRUE(window.isVisible());
    press.press(window);
    EXPECT_EQ(agent.calls, press.calls);
    EXPECT_EQ(window.isVisible(), press.visibleAfter);
    // The close button also clears the model's visible flag, not just the widget.
    if (press.name == "close button") EXPECT_FALSE(agent.model.windowVisibleValue());
  }
}

TEST(StatusWindow, OutsideTextIsShownAsWrittenNotAsMarkup) {
  QtAgent agent;
  agent.model.setMainStateValue("<b>Policy</b> & <i>done</i>");
  agent.states.setJamfPolicySuccessMsg("<h1>Installed</h1>");
  auto& window = agent.frontEnd.statusWindow();
  // The heading uses plain text format, so tags in the model's text show as written.
  EXPECT_EQ(window.heading().textFormat(), Qt::PlainText);
  EXPECT_EQ(window.additionalInformation().toPlainText(), QStringLiteral("<h1>Installed</h1>"));
  agent.model.setCloseButtonTitleValue("Save & close");
  // The ampersand is doubled so the button shows it literally instead of treating it as a mnemonic
  // marker.
  EXPECT_EQ(window.closeButton().text(), QStringLiteral("Save && close"));
}

}  // namespace

int main(int argc, char** argv) { return lv::test::runGuiTests(argc, argv); }
