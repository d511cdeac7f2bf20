// The updater's application delegate with the headless front end, on a run loop whose
// clock the test moves, against a real hubsim.
#include <sstream>

#include <gtest/gtest.h>

#include "support/UpdaterFixture.h"
#include "platform/RunLoop.h"
#include "updater/AppDelegate.h"
#include "updater/headless/HeadlessFrontEnd.h"

namespace lv::updater {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;

// Each test drives one AppDelegate on a manual clock, with a run loop as its main queue and a
// headless front end whose JSON lines pile up in out; the helpers below read those lines back.
class UpdaterAppTest : public test::UpdaterFixture {
 protected:
  // terminate only counts calls, so tests can tell when and how often the app would quit;
  // applicationWillFinishLaunching starts the flow, so window and menu events exist as soon as
  // this returns.
  void launch(std::vector<std::string> arguments = {"Lumivane Updater"}) {
    UpdaterEnvironment env;
    env.paths = paths;
    env.clock = clock;
    env.mainQueue = &loop;
    env.frontEnd = &frontEnd;
    env.bundlePath = updaterBundle();
    env.privilegedRunner = std::make_shared<PkexecTaskRunner>();
    env.workspace = std::make_shared<LinuxWorkspace>(paths);
    env.arguments = std::move(arguments);
    env.terminate = [this] { ++terminated; };
    env.createFileLogger = false;
    app = std::make_unique<AppDelegate>(env);
    // Built after app because it takes *app; the handle calls in the tests go through it.
    actions = std::make_unique<HeadlessActions>(frontEnd, *app, out);
    app->applicationWillFinishLaunching();
  }
  // Lets the update run to its end, then the main queue catch up with what it reported.
  void finishUpdate() {
    // Blocks until the update's work is done; runPending then delivers what it queued on the main
    // queue, without which its model and state events would not be written yet.
    app->waitForUpdate();
    loop.runPending();
  }
  // Moves the manual clock and runs what came due, so stepping 499 then 1 shows that something
  // fires at exactly 500 ms.
  void advance(int ms) { loop.advanceAndRun(*clock, milliseconds(ms)); }

  std::vector<json> events(const std::string& kind) const {
    std::vector<json> found;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
      // Parsed without exceptions: a line that is not JSON comes back discarded, is no object, and
      // is skipped.
      auto j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("event", "") == kind) found.push_back(j);
    }
    return found;
  }
  // Every value written to the member, in order, so a test can compare a whole sequence such as
  // 10, 40, 80.
  std::vector<json> modelValues(const std::string& member) const {
    std::vector<json> values;
    for (const auto& e : events("model"))
      if (e["member"] == member) values.push_back(e["value"]);
    return values;
  }
  // Needs at least one menu event to have been written.
  json lastMenu() const { return events("menu").back()["items"]; }
  // The last window event that carries visible decides; with none the window counts as hidden.
  bool windowOnScreen() const {
    bool visible = false;
    for (const auto& e : events("window"))
      if (e.contains("visible")) visible = e["visible"];
    return visible;
  }

  // Declared before loop, and out before frontEnd, because those members are built from them.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  std::ostringstream out;
  HeadlessFrontEnd frontEnd{out};
  std::unique_ptr<AppDelegate> app;
  std::unique_ptr<HeadlessActions> actions;
  int terminated = 0;
};

TEST_F(UpdaterAppTest, UpdateShowsItsStepsAndQuitsThreeSecondsAfterSuccess) {
  publish(makePackage("2.0.0", teamIdentity()));
  launch();
  EXPECT_TRUE(windowOnScreen());
  EXPECT_EQ(lastMenu(), json({"Lumivane is checking for updates", "Version 1.0.0"}));
  EXPECT_EQ(events("icon").back()["image"], "icon_busy");
  finishUpdate();
  // Only the first step is shown by the time the update ends; 40 and 80 appear together once 500
  // ms have passed.
  advance(499);
  EXPECT_EQ(modelValues("progressBarValue"), json::array({10.0}));
  advance(1);
  EXPECT_EQ(modelValues("progressBarValue"), json::array({10.0, 40.0, 80.0}));
  EXPECT_EQ(lastMenu(), json({"Lumivane is updating", "Version 1.0.0"}));
  EXPECT_EQ(modelValues("currentStateValue").back(), "Installing the update…");
  // The update cannot be interrupted from the window while it runs.
  actions->handle(R"({"action":"window","name":"close"})");
  EXPECT_NE(out.str().find("close control is disabled"), std::string::npos);
  // 2499 + 1 puts the quit at exactly 3000 ms after those steps.
  advance(2499);
  EXPECT_EQ(terminated, 0);
  advance(1);
  EXPECT_EQ(terminated, 1);
  EXPECT_TRUE(installed("2.0.0"));
}

TEST_F(UpdaterAppTest, StartedWithAnArgumentAndNothingToDoNeverShowsTheWindow) {
  setVersioning("1.0.0", true);
  launch({"Lumivane Updater", "-background"});
  finishUpdate();
  advance(1000);
  // No window event with an action, so the window is never brought up; the quit still comes after
  // 1000 + 1999 + 1 = 3000 ms.
  for (const auto& e : events("window")) EXPECT_FALSE(e.contains("action")) << e;
  EXPECT_FALSE(windowOnScreen());
  advance(1999);
  EXPECT_EQ(terminated, 0);
  advance(1);
  EXPECT_EQ(terminated, 1);
}

TEST_F(UpdaterAppTest, HiddenUpdaterShowsItselfWhenAnUpdateIsNeeded) {
  publish(makePackage("2.0.0", teamIdentity()));
  launch({"Lumivane Updater", "-background"});
  finishUpdate();
  EXPECT_TRUE(windowOnScreen());
  // The delayed hide of the start does not take away a window brought up since.
  advance(1000);
  EXPECT_TRUE(windowOnScreen());
  EXPECT_EQ(modelValues("progressBarValue"), json::array({10.0, 40.0, 80.0}));
}

TEST_F(UpdaterAppTest, ClosingWhileCheckingHidesAndTheUpdateGoesOn) {
  setVersioning("2.0.0", false);
  launch();
  actions->handle(R"({"action":"window","name":"close"})");
  EXPECT_EQ(terminated, 0);
  EXPECT_FALSE(windowOnScreen());
  actions->handle(R"({"action":"menu","item":"Lumivane is checking for updates"})");
  // The menu item shows the window through the main queue, so the pending work must run first.
  loop.runPending();
  EXPECT_TRUE(windowOnScreen());
  finishUpdate();
  advance(500);
  const auto states = events("state");
  ASSERT_GE(states.size(), 2u);
  // The error state is the second-to-last state event written.
  EXPECT_EQ(states[states.size() - 2]["name"], "setUpdateErrorState");
  EXPECT_TRUE(windowOnScreen());
}

TEST_F(UpdaterAppTest, AfterAFailureOnlyTheVersionLineStaysAndClosingQuits) {
  setVersioning("2.0.0", false);
  launch();
  finishUpdate();
  advance(500);
  EXPECT_EQ(lastMenu(), json({"Version 1.0.0"}));
  EXPECT_EQ(events("icon").back()["image"], "icon_small");
  EXPECT_EQ(modelValues("progressBarHiddenValue").back(), true);
  EXPECT_EQ(modelValues("closeButtonHiddenValue").back(), false);
  EXPECT_EQ(modelValues("mainStateValue").back(), "Lumivane could not be updated");
  EXPECT_EQ(modelValues("currentStateValue").back(), "Your institution has not published where to get the update.");
  EXPECT_EQ(modelValues("closeButtonTitleValue").back(), "Close");
  advance(10000);
  EXPECT_EQ(terminated, 0);
  actions->handle(R"({"action":"window","name":"close"})");
  EXPECT_EQ(terminated, 1);
}

TEST_F(UpdaterAppTest, CloseButtonQuitsAndAnUntranslatedCodeShowsAsItsKey) {
  setVersioning("1.0.0", true);
  launch();
  app->states().setUpdateErrorState("failed-something-new");
  EXPECT_EQ(modelValues("currentStateValue").back(), "Current state message - failed-something-new");
  actions->handle(R"({"action":"button","name":"close"})");
  EXPECT_EQ(terminated, 1);
  actions->handle(R"({"action":"menu","item":"Version 1.0.0"})");
  actions->handle("not json");
  // The version line and the unparsable line are each expected to produce one error event.
  EXPECT_EQ(events("error").size(), 2u);
  // Lets the update's work end before the fixture is torn down.
  finishUpdate();
}

}  // namespace
}  // namespace lv::updater
