/*
 * Tests the status window model and its controller, with a recording front end that observes the
 * model and a run loop whose clock moves only when a test advances it, so timers fire at exact
 * moments. The model tests check default values, member lookup by name, and observer notification.
 * The controller tests check window level and dock changes, delayed and immediate hiding, and the
 * rules applied when a window closes. They also check that button handlers are called, that thrown
 * exceptions are contained, and that missing handlers are skipped.
 */
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/RecordingFrontEnd.h"

namespace {

using namespace std::chrono_literals;
using lv::AppWindow;

// Members are built in declaration order: the clock before the loop that uses it, and the front
// end and model before the controller that takes them by reference. The constructor subscribes the
// front end to the model, so frontEnd.sets records every model change.
struct Window {
  Window() { model.addObserver(&frontEnd); }
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
};

TEST(StatusWindowModel, StartsEmptyAndReportsEverySet) {
  lv::StatusWindowModel model;
  for (auto member : lv::StatusWindowModel::memberNames()) {
    const auto value = model.value(member);
    ASSERT_TRUE(value) << member;
    // Each member's value is compared with the value-initialized default of whichever type it
    // holds, such as false, an empty string or zero.
    std::visit([&](const auto& v) { EXPECT_EQ(v, std::decay_t<decltype(v)>{}) << member; }, *value);
  }
  EXPECT_EQ(lv::StatusWindowModel::memberNames().size(), 15u);
  // An unknown name yields an empty result rather than some default value.
  EXPECT_FALSE(model.value("noSuchMember"));

  lv::test::RecordingFrontEnd observer;
  model.addObserver(&observer);
  model.addObserver(&observer);  // once is enough
  model.setWindowVisibleValue(false);  // unchanged, still reported: a binding re-applies it
  model.setMainStateValue("Heading");
  // Two sets, not three: the second addObserver of the same observer registered nothing new.
  ASSERT_EQ(observer.sets.size(), 2u);
  EXPECT_EQ(observer.sets[0], (std::pair<std::string, lv::ModelValue>{"windowVisibleValue", false}));
  EXPECT_EQ(observer.sets[1], (std::pair<std::string, lv::ModelValue>{"mainStateValue", std::string("Heading")}));

  model.removeObserver(&observer);
  model.setProgressBarValue(40);
  EXPECT_EQ(observer.sets.size(), 2u);
  // Set from an int and read back as 40.0, after the removed observer stopped receiving changes.
  EXPECT_EQ(model.progressBarValue(), 40.0);
}

TEST(StatusWindowModel, ThrowingObserverDoesNotStopTheOthers) {
  struct Throwing : lv::StatusWindowObserver {
    void modelChanged(std::string_view, const lv::ModelValue&) override { throw std::runtime_error("broken view"); }
  } throwing;
  lv::test::RecordingFrontEnd recording;
  lv::StatusWindowModel model;
  model.addObserver(&throwing);
  model.addObserver(&recording);
  // The first observer's exception is contained, the second observer is still notified, and the
  // value is stored.
  EXPECT_NO_THROW(model.setCloseButtonHiddenValue(true));
  EXPECT_EQ(recording.sets.size(), 1u);
  EXPECT_TRUE(model.closeButtonHiddenValue());
}

TEST(StatusWindowController, BringToFrontFloatsForOneHundredMilliseconds) {
  Window w;
  w.controller.bringWindowToFront();
  EXPECT_EQ(w.frontEnd.frontCount, 1);
  EXPECT_EQ(w.frontEnd.dockVisible, true);
  EXPECT_EQ(w.frontEnd.windowLevel, lv::StatusWindowController::kFloatingWindowLevel);
  EXPECT_EQ(lv::StatusWindowController::kFloatingWindowLevel, 3);

  // At 99 ms the window still floats at level 3. One more millisecond reaches 100 ms and the timer
  // restores the normal level, 0.
  w.loop.advanceAndRun(*w.clock, 99ms);
  EXPECT_EQ(w.frontEnd.windowLevel, 3);
  w.loop.advanceAndRun(*w.clock, 1ms);
  EXPECT_EQ(w.frontEnd.windowLevel, lv::StatusWindowController::kNormalWindowLevel);
  EXPECT_EQ(w.frontEnd.windowLevel, 0);
}

TEST(StatusWindowController, DelayedHideWaitsOneSecond) {
  Window w;
  w.model.setWindowVisibleValue(true);
  w.controller.showDockIcon();
  // Cleared so that only the changes made by the hide are seen below.
  w.frontEnd.sets.clear();

  w.controller.hideWindowWithDelay();
  w.loop.advanceAndRun(*w.clock, 999ms);
  EXPECT_TRUE(w.model.windowVisibleValue());
  EXPECT_EQ(w.frontEnd.dockVisible, true);
  // Until the full second has passed, nothing about the hide has reached the model or the front
  // end.
  EXPECT_TRUE(w.frontEnd.sets.empty());

  w.loop.advanceAndRun(*w.clock, 1ms);
  EXPECT_FALSE(w.model.windowVisibleValue());
  EXPECT_EQ(w.frontEnd.dockVisible, false);
}

TEST(StatusWindowController, HideWithoutDelayReachesAWindowBroughtToFront) {
  Window w;
  // The window came up through bringing it to the front only; the model still says hidden.
  w.controller.bringWindowToFront();
  ASSERT_FALSE(w.model.windowVisibleValue());
  w.frontEnd.sets.clear();

  w.controller.onCloseButtonPressed();
  ASSERT_EQ(w.frontEnd.sets.size(), 1u);
  // The hide is sent even though the model already held false, because the model reports unchanged
  // sets.
  EXPECT_EQ(w.frontEnd.sets[0], (std::pair<std::string, lv::ModelValue>{"windowVisibleValue", false}));
  EXPECT_EQ(w.frontEnd.dockVisible, false);
}

TEST(StatusWindowController, ClosingAWindowHidesTheDockIconWhenNoOtherIsOpen) {
  // Each row gives the closing window, the other windows the front end reports as visible, whether
  // the update buttons are shown, and the expected terminate, decline and dock results.
  struct Case {
    const char* name;
    AppWindow closing;
    std::map<AppWindow, bool> visible;
    bool updateButtonsShown;
    bool terminates;
    bool eulaDeclined;
    std::optional<bool> dockAfter;  // nothing: left as it was
  };
  for (const auto& c : {
           Case{"status alone", AppWindow::Status, {}, false, false, false, false},
           Case{"status, About still open", AppWindow::Status, {{AppWindow::About, true}}, false, false, false, {}},
           Case{"About, device info open", AppWindow::About, {{AppWindow::DeviceInformation, true}}, false, false,
                false, {}},
           Case{"device info, status open", AppWindow::DeviceInformation, {{AppWindow::Status, true}}, false, false,
                false, {}},
           Case{"device info alone", AppWindow::DeviceInformation, {}, false, false, false, false},
           Case{"EULA without status window", AppWindow::Eula, {}, false, false, true, {}},
           Case{"EULA with status window", AppWindow::Eula, {{AppWindow::Status, true}}, false, false, false, {}},
           Case{"any window in the update-now state", AppWindow::About, {}, true, true, false, {}},
           Case{"EULA in the update-now state", AppWindow::Eula, {}, true, true, false, {}},
       }) {
    SCOPED_TRACE(c.name);
    Window w;
    int terminated = 0;
    int declined = 0;
    // Handlers left out of the designated initializer stay unset.
    w.controller.setHandlers({.terminate = [&] { ++terminated; }, .eulaDisagree = [&] { ++declined; }});
    w.frontEnd.visible = c.visible;
    // Both update buttons are shown or hidden together to put the window in, or out of, the
    // update-now state.
    w.model.setUpdateNowButtonHiddenValue(!c.updateButtonsShown);
    w.model.setUpdateLaterButtonHiddenValue(!c.updateButtonsShown);

    w.controller.windowWillClose(c.closing);
    EXPECT_EQ(terminated, c.terminates ? 1 : 0);
    EXPECT_EQ(declined, c.eulaDeclined ? 1 : 0);
    // An empty dockAfter passes only if the close did not set the dock state at all.
    EXPECT_EQ(w.frontEnd.dockVisible, c.dockAfter);
  }
}

TEST(StatusWindowController, ButtonsReachTheirHandlersAndExceptionsStayInside) {
  Window w;
  std::string pressed;
  w.controller.setHandlers({
      .collectSupportData = [&] { pressed += "support "; },
      .updateNow = [&] { pressed += "now "; },
      .updateLater = [&]() { throw std::runtime_error("no updater"); },
  });
  w.controller.onGetSupportDataButtonPressed();
  w.controller.onUpdateNowButtonPressed();
  // The update-later handler throws, and the controller contains the exception.
  EXPECT_NO_THROW(w.controller.onUpdateLaterButtonPressed());
  EXPECT_EQ(pressed, "support now ");

  Window unwired;
  // This window got no handlers, so the press must do nothing and not throw.
  EXPECT_NO_THROW(unwired.controller.onUpdateNowButtonPressed());
}

}  // namespace
