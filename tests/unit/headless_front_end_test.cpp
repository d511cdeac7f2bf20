/*
 * Checks the exact JSON lines HeadlessFrontEnd prints as the status model, status menu and window
 * controller change: one object per line, in the order the changes arrive. The Headless fixture
 * observes model and menu through the front end. Its take method returns and clears what was
 * printed, so each test compares only the lines its own step caused. Some changes print at once
 * and some only after the run loop runs or the manual clock advances, and the tests drive both
 * explicitly. Alerts and folder panels are answered from environment variables set through
 * ScopedEnv.
 */
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace {

using namespace std::chrono_literals;

// The headless agent's window side, printing into a string.
struct Headless {
  // Creating the status item prints startup lines; take discards them so tests begin from an empty
  // stream.
  Headless() {
    model.addObserver(&frontEnd);
    menu.addObserver(&frontEnd);
    menu.createStatusItem();
    take();
  }
  // The lines printed since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    out.str("");
    return lines;
  }

  std::ostringstream out;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::HeadlessFrontEnd frontEnd{out, loop};
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu menu{loop, frontEnd, controller, [] { return std::string(); }};
  lv::StatusWindowStates states{model, controller, menu, loop, nullptr};
};

// Sets a variable for one scope, or unsets it when value is null. The destructor always unsets, so
// an earlier value is not restored, and name_ keeps only the pointer, so the name must outlive the
// object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (value) ::setenv(name, value, 1); else ::unsetenv(name);
  }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Builds the objects by hand instead of using the fixture, so the startup output is seen in full:
// the status item, its icon, then the menu with "-" as separator and the disabled titles listed
// after all items.
TEST(HeadlessFrontEnd, StartupPrintsStatusItemIconAndMenu) {
  std::ostringstream out;
  lv::RunLoop loop{std::make_shared<lv::ManualClock>()};
  lv::HeadlessFrontEnd frontEnd{out, loop};
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu menu{loop, frontEnd, controller, [] { return std::string(); }};
  menu.addObserver(&frontEnd);
  menu.createStatusItem();
  EXPECT_EQ(out.str(),
            "{\"event\":\"statusItem\",\"present\":true}\n"
            "{\"event\":\"icon\",\"image\":\"icon_small\"}\n"
            "{\"event\":\"menu\",\"items\":[\"Lumivane is running\",\"-\",\"About\",\"Device Information\","
            "\"Launch Portal\",\"Collect Support Data\",\"Quit\"],\"disabled\":[\"Lumivane is running\","
            "\"Launch Portal\"]}\n");
}

TEST(HeadlessFrontEnd, ValidationErrorPrintsStateModelWindowAndMenuLines) {
  Headless h;
  // Enters a preceding state first and discards its output, so the next lines show only the step
  // into the error state.
  h.states.setValidationRequestReceivedState();
  h.loop.runPending();
  h.take();

  h.states.setValidationErrorState();
  h.loop.runPending();
  // Order: the state name, the controller's window steps (front, visible, dock, raised level),
  // then each model member the state changed, then icon and menu.
  EXPECT_EQ(h.take(), (std::vector<std::string>{
                          R"({"event":"state","name":"setValidationErrorState"})",
                          R"({"event":"window","action":"front"})",
                          R"({"event":"window","visible":true})",
                          R"({"event":"dock","visible":true})",
                          R"({"event":"window","level":3})",
                          R"({"event":"model","member":"windowVisibleValue","value":true})",
                          R"({"event":"model","member":"progressBarHiddenValue","value":true})",
                          R"({"event":"model","member":"contactSupportValue","value":"Contact support state message - contact"})",
                          R"({"event":"model","member":"closeButtonHiddenValue","value":false})",
                          R"({"event":"model","member":"closeButtonTitleValue","value":"Close button message - close"})",
                          R"({"event":"model","member":"mainStateValue","value":"Main state message - validation error"})",
                          R"({"event":"model","member":"currentStateValue","value":"Current state message - validation error"})",
                          R"({"event":"model","member":"additionalInformationValue","value":"Additional state message - validation error"})",
                          R"({"event":"icon","image":"icon_small"})",
                          R"({"event":"menu","items":["Lumivane is running","-","About","Device Information","Launch Portal","Collect Support Data","Quit"],"disabled":["Lumivane is running","Launch Portal"]})",
                      }));

  // The raised level is lowered back to 0 by a delayed step that runs only once the clock passes
  // it.
  h.loop.advanceAndRun(*h.clock, 100ms);
  EXPECT_EQ(h.take(), std::vector<std::string>{R"({"event":"window","level":0})"});
}

TEST(HeadlessFrontEnd, RepeatedStatePrintsOnlyWhatIsNew) {
  Headless h;
  h.states.setDeployErrorState();
  h.loop.advanceAndRun(*h.clock, 100ms);
  h.take();
  // After the first entry has settled, entering the same state again prints the state name and the
  // window steps at once; model values that did not change are not printed again.
  h.states.setDeployErrorState();
  EXPECT_EQ(h.take(), (std::vector<std::string>{
                          R"({"event":"state","name":"setDeployErrorState"})",
                          R"({"event":"window","action":"front"})",
                          R"({"event":"window","level":3})",
                      }));
}

TEST(HeadlessFrontEnd, HidingAWindowBroughtToFrontIsPrinted) {
  Headless h;
  h.states.setLaunchingRequestReceivedState();  // to front; the model never said visible
  h.take();
  // Hiding waits; advancing past the delay prints the level reset and then the hide, even though
  // the model never reported the window as visible.
  h.controller.hideWindowWithDelay();
  h.loop.advanceAndRun(*h.clock, 1000ms);
  EXPECT_EQ(h.take(), (std::vector<std::string>{
                          R"({"event":"window","level":0})",
                          R"({"event":"window","visible":false})",
                          R"({"event":"dock","visible":false})",
                      }));
  // The front end's own record of the window follows what it printed.
  EXPECT_FALSE(h.frontEnd.isWindowVisible(lv::AppWindow::Status));
}

TEST(HeadlessFrontEnd, ProgressAndOddTextsStayValidJson) {
  Headless h;
  // A quote, a newline and a byte that is not valid UTF-8 in the message.
  h.states.setJamfPolicySuccessMsg("Policy \"Office\" done\n\xff");
  h.states.setValidatingSessionState();
  bool sawMessage = false;
  for (const auto& line : h.take()) {
    const auto j = nlohmann::json::parse(line);  // every line is one JSON object
    ASSERT_TRUE(j.is_object()) << line;
    if (j.value("member", "") == "additionalInformationValue") {
      // The quote and newline survive through JSON escaping, and the invalid byte is replaced
      // instead of breaking the line.
      EXPECT_EQ(j["value"], "Policy \"Office\" done\n\xEF\xBF\xBD");
      sawMessage = true;
    }
    // The validating state sets progress to 20.
    if (j.value("member", "") == "progressBarValue") EXPECT_EQ(j["value"], 20.0);
  }
  EXPECT_TRUE(sawMessage);
}

TEST(HeadlessFrontEnd, AlertsTakeTheirScriptedAnswers) {
  // The two button titles make index 0 Cancel and index 1 Retry.
  const lv::Alert alert{lv::AlertStyle::Warning, "We need your permission to continue", "Details", {"Cancel", "Retry"}};
  struct Case {
    const char* answers;  // nullptr: unset
    std::vector<std::size_t> chosen;
  };
  // Each case lists the results of successive runAlert calls. With no answers set, button 0 is
  // picked. A title picks that button, and a number counts from one, so "2" is Retry. "|"
  // separates answers taken one per call, and once the list runs out the result is 0. An unknown
  // title or an index past the buttons also gives 0.
  for (const auto& c : {
           Case{nullptr, {0, 0}},
           Case{"Retry", {1, 1}},
           Case{"2", {1, 1}},
           Case{"Retry|Cancel", {1, 0, 0}},
           Case{"Later", {0}},
           Case{"3", {0}},
       }) {
    SCOPED_TRACE(c.answers ? c.answers : "(unset)");
    ScopedEnv env("LUMIVANE_ALERT_ANSWER", c.answers);
    Headless h;
    for (auto expected : c.chosen) EXPECT_EQ(h.frontEnd.runAlert(alert), expected);
    // Only the first printed line is checked; its answer is the title of the first button chosen.
    const auto j = nlohmann::json::parse(h.take().front());
    EXPECT_EQ(j["event"], "alert");
    EXPECT_EQ(j["style"], "warning");
    EXPECT_EQ(j["message"], "We need your permission to continue");
    EXPECT_EQ(j["buttons"], nlohmann::json::array({"Cancel", "Retry"}));
    EXPECT_EQ(j["answer"], alert.buttons[c.chosen.front()]);
  }

  Headless h;
  // With no buttons there is nothing to choose: the result is empty and the printed answer is
  // null.
  EXPECT_EQ(h.frontEnd.runAlert(lv::Alert{lv::AlertStyle::Informational, "Note", "", {}}), std::nullopt);
  EXPECT_TRUE(nlohmann::json::parse(h.take().front())["answer"].is_null());
}

TEST(HeadlessFrontEnd, FolderPanelAnswersLaterFromTheMainLoop) {
  // A path answer, then an unset variable for a cancelled panel.
  for (const char* answer : {"/tmp/support", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(answer ? answer : "(cancel)");
    ScopedEnv env("LUMIVANE_FOLDER_ANSWER", answer);
    Headless h;
    // The outer optional tells whether the callback ran at all, and the inner one whether a folder
    // was chosen.
    std::optional<std::optional<std::filesystem::path>> result;
    // The panel opens at once, but the callback is not called synchronously.
    h.frontEnd.chooseFolder({"Select Destination Folder", true}, [&](auto chosen) { result = chosen; });
    EXPECT_TRUE(h.frontEnd.isFolderPanelVisible());
    EXPECT_FALSE(result);

    // The answer arrives only when the loop runs, and by then the panel is closed.
    h.loop.runPending();
    EXPECT_FALSE(h.frontEnd.isFolderPanelVisible());
    ASSERT_TRUE(result);
    if (answer) EXPECT_EQ(*result, std::filesystem::path(answer)); else EXPECT_EQ(*result, std::nullopt);
    const auto j = nlohmann::json::parse(h.take().front());
    EXPECT_EQ(j["event"], "folderPanel");
    EXPECT_EQ(j["prompt"], "Select Destination Folder");
    EXPECT_EQ(j["answer"], answer ? nlohmann::json(answer) : nlohmann::json(nullptr));
  }
}

}  // namespace
