/*
 * Drives the headless agent's action input one JSON line at a time. It checks both the handlers
 * each line reaches and the JSON lines printed back. The Headless fixture wires the status model,
 * menu, controller, state machine and agreement window to one HeadlessFrontEnd that writes into a
 * string stream. HeadlessActions turns each input line into a menu pick, button press or window
 * close on those same objects. Output can be posted to the run loop, so act drains the loop after
 * each line before reading and emptying the stream. The last test feeds ActionInput through a
 * pipe, which it reads on its own thread.
 */
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/windows/EulaWindow.h"
#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "platform/BackgroundQueue.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "ui/headless/HeadlessActions.h"
#include "ui/headless/HeadlessFrontEnd.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Records each answer the agreement window gives, in call order, so a test can check that exactly
// one agree or disagree arrived.
struct RecordingDelegate : lv::EulaWindowDelegate {
  void onEulaAgree() override { calls.push_back("agree"); }
  void onEulaDisagree() override { calls.push_back("disagree"); }
  std::vector<std::string> calls;
};

// The headless agent's window side with its action input, printing into a string.
struct Headless {
  // Every menu handler only appends a tag to calls, so a test sees which user actions reached the
  // agent and in what order.
  Headless() {
    model.addObserver(&frontEnd);
    menu.addObserver(&frontEnd);
    menu.setHandlers({.about = [this] { calls.push_back("about"); },
                      .deviceInformation = [this] { calls.push_back("deviceInformation"); },
                      .collectSupportData = [this] { calls.push_back("collectSupportData"); },
                      .quit = [this] { calls.push_back("quit"); }});
    // The controller handlers also just record, except eulaDisagree, which is tied to the
    // agreement window's closedWithoutAnswer instead of to calls.
    controller.setHandlers({.collectSupportData = [this] { calls.push_back("supportData"); },
                            .updateNow = [this] { calls.push_back("updateNow"); },
                            .updateLater = [this] { calls.push_back("updateLater"); },
                            .terminate = [this] { calls.push_back("terminate"); },
                            .eulaDisagree = [this] { eula.closedWithoutAnswer(); }});
    menu.createStatusItem();
    // As at startup: no update buttons.
    states.setInitialisingState();
    // Runs what the startup steps posted, so their output exists before it is discarded below;
    // without this it would surface in the first act.
    loop.runPending();
    out.str("");
  }
  // Performs one input line and returns every line printed as a result, each parsed as JSON. An
  // accepted menu pick returns an empty vector, and a refused one returns a single error object.
  std::vector<json> act(const std::string& line) {
    actions.perform(line);
    loop.runPending();
    std::vector<json> lines;
    std::istringstream in(out.str());
    // Each printed line must be one complete JSON object; json::parse throws otherwise, which
    // fails the test.
    for (std::string text; std::getline(in, text);) lines.push_back(json::parse(text));
    out.str("");
    return lines;
  }

  // Members are built in declaration order, and each constructor takes references to members above
  // it, so the stream, clock and loop must stay first; moving a member below one that uses it
  // would hand over an unconstructed object.
  std::ostringstream out;
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::BackgroundQueue background{"test.background"};
  lv::Executor executor{loop, background};
  lv::HeadlessFrontEnd frontEnd{out, loop};
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu menu{loop, frontEnd, controller, [] { return std::string(); }};
  lv::StatusWindowStates states{model, controller, menu, loop, nullptr};
  lv::EulaWindow eula{frontEnd, executor, nullptr};
  RecordingDelegate delegate;
  lv::HeadlessActions actions{frontEnd, menu, controller, model};
  std::vector<std::string> calls;
};

// Builds the single line HeadlessActions prints for a refused input: the reason, with the input
// echoed back unchanged.
json error(const std::string& message, const std::string& input) {
  return {{"event", "error"}, {"message", message}, {"input", input}};
}

TEST(HeadlessActions, MenuItemsByTheirTitles) {
  Headless h;
  // Items are picked by the titles the menu shows; each accepted pick prints nothing and calls its
  // handler once.
  for (const char* title : {"About", "Device Information", "Collect Support Data", "Quit"}) {
    const std::string line = json{{"action", "menu"}, {"item", title}}.dump();
    EXPECT_TRUE(h.act(line).empty()) << line;
  }
  EXPECT_EQ(h.calls, (std::vector<std::string>{"about", "deviceInformation", "collectSupportData", "quit"}));
}

TEST(HeadlessActions, WhatAUserCouldNotDoIsOneErrorLine) {
  Headless h;
  struct Case {
    std::string input;
    std::string message;
  };
  // The two disabled items are the ones the startup menu lists as disabled. A line without an
  // action member is an unknown action, while an array or truncated text is not a JSON object.
  const Case cases[] = {
      {R"({"action":"menu","item":"Launch Portal"})", "the menu item is disabled"},
      {R"({"action":"menu","item":"Lumivane is running"})", "the menu item is disabled"},
      {R"({"action":"menu","item":"Preferences"})", "no such menu item"},
      {R"({"action":"button","name":"updateNow"})", "the status window is not shown"},
      {R"({"action":"button","name":"explode"})", "no such button"},
      {R"({"action":"button","name":"agree"})", "the licence agreement is not shown"},
      {R"({"action":"close","window":"about"})", "the window is not shown"},
      {R"({"action":"close","window":"desktop"})", "no such window"},
      {R"({"action":"dance"})", "unknown action"},
      {R"({"item":"About"})", "unknown action"},
      {R"(["menu","About"])", "not a JSON object"},
      {R"({"action":"menu")", "not a JSON object"},
  };
  for (const auto& c : cases) EXPECT_EQ(h.act(c.input), std::vector<json>{error(c.message, c.input)}) << c.input;
  // No refused input may reach a handler.
  EXPECT_TRUE(h.calls.empty());
  EXPECT_TRUE(h.act("   ").empty()) << "an empty line is no action";
}

TEST(HeadlessActions, StatusWindowButtonsWhileShown) {
  Headless h;
  h.states.setDeployErrorState();  // brings the window up with its close button, no update buttons
  // Lets the delayed steps of the state change run, then clears their output so only the button
  // results are compared.
  h.loop.advanceAndRun(*h.clock, 100ms);
  h.out.str("");
  // The window is shown but this button is hidden in this state, which gives a different error
  // from there being no window at all.
  EXPECT_EQ(h.act(R"({"action":"button","name":"updateLater"})"),
            std::vector<json>{error("the button is hidden", R"({"action":"button","name":"updateLater"})")});
  EXPECT_TRUE(h.act(R"({"action":"button","name":"supportData"})").empty());
  EXPECT_EQ(h.calls, std::vector<std::string>{"supportData"});

  // The close press prints several lines; only the hidden-window event is required among them, and
  // the model must agree.
  const auto closed = h.act(R"({"action":"button","name":"close"})");
  EXPECT_NE(std::find(closed.begin(), closed.end(), json{{"event", "window"}, {"visible", false}}), closed.end());
  EXPECT_FALSE(h.model.windowVisibleValue());
}

TEST(HeadlessActions, UpdateButtonsInTheUpdateNowState) {
  Headless h;
  // Unhides both update buttons directly on the model instead of entering a state, then brings the
  // window up so the buttons count as shown.
  h.model.setUpdateNowButtonHiddenValue(false);
  h.model.setUpdateLaterButtonHiddenValue(false);
  h.controller.bringWindowToFront();
  h.loop.advanceAndRun(*h.clock, 100ms);
  h.out.str("");
  EXPECT_TRUE(h.act(R"({"action":"button","name":"updateNow"})").empty());
  EXPECT_TRUE(h.act(R"({"action":"button","name":"updateLater"})").empty());
  // Closing the window while both are offered quits.
  EXPECT_EQ(h.act(R"({"action":"close","window":"status"})"),
            (std::vector<json>{{{"event", "window"}, {"visible", false}}}));
  // The close produced terminate, appended after the two button handlers.
  EXPECT_EQ(h.calls, (std::vector<std::string>{"updateNow", "updateLater", "terminate"}));
}

TEST(HeadlessActions, TheAgreementIsPrintedAndAnsweredByItsButtons) {
  Headless h;
  // The text carries markup and a newline to show that it is printed unchanged.
  h.eula.showWindowWithEula("<b>LICENCE</b>\nTerms.", "/s.plist", "Firefox", &h.delegate);
  h.eula.bringToFront();
  h.loop.runPending();
  std::vector<json> shown;
  {
    std::istringstream in(h.out.str());
    for (std::string text; std::getline(in, text);) shown.push_back(json::parse(text));
    h.out.str("");
  }
  // Expected order: the window brought to front with its text and button titles, then shown, then
  // a critical attention request.
  ASSERT_GE(shown.size(), 3u);
  EXPECT_EQ(shown[0], (json{{"event", "window"},
                            {"name", "eula"},
                            {"action", "front"},
                            {"texts", {{"eula", "<b>LICENCE</b>\nTerms."}}},
                            {"buttons", {"Agree", "Disagree"}}}));
  EXPECT_EQ(shown[1], (json{{"event", "window"}, {"name", "eula"}, {"visible", true}}));
  EXPECT_EQ(shown[2], (json{{"event", "attention"}, {"request", "critical"}}));

  // Button names are lower case while the printed titles are capitalised; the press is echoed as a
  // button event before the window hides.
  const auto pressed = h.act(R"({"action":"button","name":"disagree"})");
  EXPECT_EQ(pressed, (std::vector<json>{{{"event", "button"}, {"window", "eula"}, {"name", "disagree"}},
                                        {{"event", "window"}, {"name", "eula"}, {"visible", false}}}));
  EXPECT_EQ(h.delegate.calls, std::vector<std::string>{"disagree"});
}

TEST(HeadlessActions, ClosingTheAgreementWhileTheStatusWindowIsAwayDeclines) {
  Headless h;
  h.eula.showWindowWithEula("LICENCE", "/s.plist", "Firefox", &h.delegate);
  h.eula.bringToFront();
  h.loop.runPending();
  h.out.str("");
  // With no status window up, closing the agreement without an answer counts as disagreeing.
  EXPECT_EQ(h.act(R"({"action":"close","window":"eula"})"),
            (std::vector<json>{{{"event", "window"}, {"name", "eula"}, {"visible", false}}}));
  EXPECT_EQ(h.delegate.calls, std::vector<std::string>{"disagree"});
}

TEST(HeadlessActions, TheAgreementAnswersItselfFromTheSetting) {
  // Each pass sets the answer variable before the fixture exists and removes it once the loop has
  // run, so the next pass starts clean. "Agree" and "disagree" show that the title form and the
  // lower-case form are both accepted; "maybe" matches neither, and the delegate stays uncalled.
  for (const char* answer : {"Agree", "disagree", "maybe"}) {
    ::setenv("LUMIVANE_EULA_ANSWER", answer, 1);
    Headless h;
    h.eula.showWindowWithEula("LICENCE", "/s.plist", "Firefox", &h.delegate);
    h.eula.bringToFront();
    h.loop.runPending();
    ::unsetenv("LUMIVANE_EULA_ANSWER");
    const std::string expected = answer == std::string("Agree") ? "agree" : answer == std::string("disagree") ? "disagree" : "";
    EXPECT_EQ(h.delegate.calls, expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected})
        << answer;
  }
}

TEST(ActionInput, LinesFromTheDescriptorReachTheMainQueueInOrder) {
  lv::RunLoop loop{std::make_shared<lv::ManualClock>()};
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::vector<std::string> lines;
  {
    // The reader takes the pipe's read end and hands each complete line to the callback through
    // the loop; the inner scope ends the reader before its descriptor is closed.
    lv::ActionInput input(fds[0], loop, [&lines](const std::string& line) { lines.push_back(line); });
    // Two newline-terminated lines and a tail without a newline; after the write end closes, only
    // the two terminated lines are delivered.
    const std::string text = "{\"action\":\"menu\",\"item\":\"About\"}\nsecond\nthird without end";
    ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fds[1]);
    // The reader is a thread of its own: wait until it has handed both lines over.
    for (int i = 0; i < 3000 && loop.pendingCount() < 2; ++i) std::this_thread::sleep_for(1ms);
    // Running the loop on the test thread delivers the queued lines in the order they were read.
    loop.runPending();
  }
  ::close(fds[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"action\":\"menu\",\"item\":\"About\"}", "second"}));
}

}  // namespace
