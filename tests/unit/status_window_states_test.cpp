#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "agent/status/StatusMenu.h"
#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "platform/Clock.h"
#include "platform/Localization.h"
#include "platform/RunLoop.h"
#include "support/RecordingFrontEnd.h"

namespace {

using lv::ModelValue;
using lv::StatusWindowStates;

std::shared_ptr<const lv::LocalizationTable> englishTable() {
  static auto table = [] {
    auto loaded = lv::LocalizationTable::load(std::string(LV_SOURCE_DIR) + "/resources/Localizable.strings");
    return loaded ? std::make_shared<const lv::LocalizationTable>(*loaded) : nullptr;
  }();
  return table;
}

// The agent's window side, wired as the composition root will wire it.
struct Window {
  explicit Window(std::shared_ptr<const lv::LocalizationTable> texts = englishTable())
      : states(model, controller, menu, loop, std::move(texts)) {
    model.addObserver(&frontEnd);
    menu.addObserver(&frontEnd);
    menu.createStatusItem();
  }
  std::shared_ptr<lv::ManualClock> clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  lv::test::RecordingFrontEnd frontEnd;
  lv::StatusWindowModel model;
  lv::StatusWindowController controller{model, frontEnd, loop};
  lv::StatusMenu menu{loop, frontEnd, controller, [] { return std::string(); }};
  StatusWindowStates states;

  std::set<std::string> touchedMembers() const {
    std::set<std::string> touched;
    for (const auto& [member, value] : frontEnd.sets) touched.insert(member);
    return touched;
  }
};

// An expected member value: a literal, or the table's text for a key.
struct Key {
  std::string_view key;
};
using Expect = std::variant<bool, double, std::string, Key>;
using Sets = std::map<std::string, Expect>;

ModelValue resolve(const Expect& expect, const lv::LocalizationTable& table) {
  if (const auto* k = std::get_if<Key>(&expect)) return table.text(std::string(k->key));
  if (const auto* b = std::get_if<bool>(&expect)) return *b;
  if (const auto* d = std::get_if<double>(&expect)) return *d;
  return std::get<std::string>(expect);
}

enum class Base { None, Request, Error };

const Sets& baseSets(Base base) {
  static const Sets none;
  static const Sets request{
      {"progressBarHiddenValue", false},     {"progressBarValue", 0.0},
      {"closeButtonHiddenValue", true},      {"updateNowButtonHiddenValue", true},
      {"updateLaterButtonHiddenValue", true}, {"additionalInformationValue", std::string()},
      {"contactSupportValue", std::string()}, {"currentStateValue", std::string()},
  };
  static const Sets error{
      {"windowVisibleValue", true},
      {"progressBarHiddenValue", true},
      {"contactSupportValue", Key{"Contact support state message - contact"}},
      {"closeButtonHiddenValue", false},
      {"closeButtonTitleValue", Key{"Close button message - close"}},
  };
  return base == Base::Request ? request : base == Base::Error ? error : none;
}

Sets messages(std::string_view main, std::string_view current, std::string_view additional) {
  auto expect = [](std::string_view key) -> Expect {
    return key.empty() ? Expect(std::string()) : Expect(Key{key});
  };
  Sets sets;
  if (!main.empty()) sets["mainStateValue"] = Key{main};
  sets["currentStateValue"] = expect(current);
  sets["additionalInformationValue"] = expect(additional);
  return sets;
}

Sets with(Sets sets, const Sets& more) {
  for (const auto& [member, value] : more) sets[member] = value;
  return sets;
}

struct Case {
  std::string name;
  std::function<void(StatusWindowStates&)> enter;
  Base base;
  Sets sets;  // beyond the base block; every other member must stay untouched
  int broughtToFront = 0;
  std::string activityBefore = {};
  std::string activityAfter = {};  // empty: the activity line is left as it was
};

#define STATE(fn) #fn, [](StatusWindowStates& s) { s.fn(); }

const Sets kErrorProgressHidden{};
const Sets kJamfResult{{"progressBarHiddenValue", true}, {"closeButtonHiddenValue", false}};
const Sets kJamfProgress{{"progressBarHiddenValue", false}, {"closeButtonHiddenValue", true}};
Sets closeTitled(std::string_view key) { return {{"closeButtonTitleValue", Key{key}}}; }
Sets contactEmpty() { return {{"contactSupportValue", std::string()}}; }

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      // Startup and requests
      {STATE(setInitialisingState), Base::None,
       {{"mainStateValue", Key{"Main state message - initialising"}},
        {"progressBarHiddenValue", false},
        {"closeButtonHiddenValue", true},
        {"updateNowButtonHiddenValue", true},
        {"updateLaterButtonHiddenValue", true}}},
      {STATE(setLaunchingRequestReceivedState), Base::Request,
       with(messages("Main state message - launching", "", ""), {{"progressBarValue", 0.0}}), 1},
      {STATE(setLaunchingRequestProcessedState), Base::Request,
       with(messages("Main state message - launching", "Current state message - downloading", ""),
            {{"progressBarValue", 10.0}})},
      {STATE(setLaunchPackageDeployingState), Base::Request,
       with(messages("Main state message - launching", "Current state message - deploying", ""),
            {{"progressBarValue", 80.0}})},
      {STATE(setRetrievingMessageState), Base::None,
       {{"currentStateValue", Key{"Current state message - retrieving message"}}, {"progressBarValue", 50.0}}},
      {STATE(setValidationRequestReceivedState), Base::Request,
       with(messages("Main state message - validating", "Current state message - validating", ""),
            {{"progressBarValue", 0.0}}),
       0, "", std::string(lv::kActivityValidating)},
      {STATE(setValidatingSessionState), Base::None,
       {{"currentStateValue", Key{"Current state message - gathering data"}}, {"progressBarValue", 20.0}}},
      {STATE(setSessionValidatedState), Base::None,
       {{"currentStateValue", Key{"Current state message - validated"}}, {"progressBarValue", 50.0}}},
      {STATE(setSendingValidationDataState), Base::None,
       {{"currentStateValue", Key{"Current state message - sending validation"}}, {"progressBarValue", 70.0}}},
      {STATE(setValidationDataSentState), Base::None,
       {{"currentStateValue", Key{"Current state message - validation sent"}}, {"progressBarValue", 100.0}}},
      {STATE(setLaunchingLocalAppState), Base::None,
       {{"currentStateValue", Key{"Current state message - local app launching"}}, {"progressBarValue", 70.0}}},

      // Errors
      {STATE(setLaunchRequestErrorState), Base::Error,
       messages("Main state message - launch error", "Current state message - launch error",
                "Additional state message - launch error"),
       1},
      {STATE(setValidationErrorState), Base::Error,
       messages("Main state message - validation error", "Current state message - validation error",
                "Additional state message - validation error"),
       1, std::string(lv::kActivityValidating), std::string(lv::kActivityRunning)},
      {STATE(setFailedValidationErrorState), Base::Error,
       messages("Main state message - validation error", "Current state message - validating error",
                "Additional state message - validating hub error"),
       1, std::string(lv::kActivityValidating), std::string(lv::kActivityValidating)},
      {STATE(setSendingDataErrorState), Base::Error,
       messages("Main state message - sending data error", "Current state message - sending data error",
                "Additional state message - sending data error"),
       1},
      {STATE(setGetInfoMessageReceiveState), Base::Error,
       messages("Main state message - get info message received",
                "Current state message - get info message received",
                "Additional state message - get info message received"),
       2},
      {STATE(setUnsupportedRequestSourceError), Base::Error,
       messages("Main state message - unsupported request source error",
                "Current state message - unsupported request source error",
                "Additional state message - unsupported request source error"),
       1},
      {STATE(setRetrieveMessageErrorState), Base::Error,
       messages("Main state message - retrieve message error", "Current state message - retrieve message error",
                "Additional state message - retrieve message error"),
       1},
      {STATE(setDeployErrorState), Base::Error,
       messages("Main state message - deploy error", "Current state message - deploy error",
                "Additional state message - deploy error"),
       1},
      {STATE(setDownloadFileErrorState), Base::Error,
       messages("Main state message - deploy error", "Current state message - download error",
                "Additional state message - download error"),
       1},
      {STATE(setLocalLaunchErrorState), Base::Error,
       messages("Main state message - local launch error", "Current state message - local launch error",
                "Additional state message - local launch error"),
       1},

      // Remote-desktop clients
      {STATE(setVmwareInstallingOrUpdatingState), Base::None,
       {{"currentStateValue", Key{"Current state message - installing vmware"}}}},
      {STATE(setVmwareLaunchingAppState), Base::None,
       with(messages("", "Current state message - vmware launching application",
                     "Additional state message - installing launcher"),
            {{"progressBarValue", 20.0}})},
      {STATE(setVmwareInstalledState), Base::None,
       with(messages("", "Current state message - vmware launching application", ""), {{"progressBarValue", 70.0}})},
      {STATE(setVmwareLaunchErrorState), Base::Error,
       messages("Main state message - vmware launch error", "Current state message - vmware launch error",
                "Additional state message - vmware launch error"),
       1},
      {STATE(setVmwareInstallationError), Base::Error,
       messages("Main state message - vmware install error", "Current state message - vmware install error",
                "Additional state message - vmware install error"),
       1, std::string(lv::kActivityInstallingHorizon), std::string(lv::kActivityRunning)},
      {STATE(setNoInstitutionIdFoundErrorState), Base::Error,
       messages("Main state message - no institution id error", "Current state message - vmware launch error",
                "Additional state message - no institution id error"),
       1},
      {STATE(setParallelsInstallingOrUpdatingState), Base::None,
       {{"currentStateValue", Key{"Current state message - installing parallels"}}}},
      {STATE(setParallelsLaunchingAppState), Base::None,
       with(messages("", "Current state message - parallels launching application",
                     "Additional state message - installing launcher"),
            {{"progressBarValue", 20.0}})},
      {STATE(setParallelsInstalledState), Base::None,
       with(messages("", "Current state message - parallels launching application", ""),
            {{"progressBarValue", 70.0}})},
      {STATE(setParallelsLaunchErrorState), Base::Error,
       messages("Main state message - parallels launch error", "Current state message - parallels launch error",
                "Additional state message - parallels launch error"),
       1},
      {STATE(setParallelsInstallationError), Base::Error,
       messages("Main state message - parallels install error", "Current state message - parallels install error",
                "Additional state message - parallels install error"),
       1},
      {STATE(setParallelsNoInstitutionIdFoundErrorState), Base::Error,
       messages("Main state message - no institution id error", "Current state message - parallels launch error",
                "Additional state message - no institution id error"),
       1},
      {STATE(setWVDClientMSRDInstallingOrUpdatingState), Base::None,
       {{"currentStateValue", Key{"Current state message - installing WVDClientMSRD"}}}},
      {STATE(setWVDClientMSRDInstalledState), Base::None,
       with(messages("", "Current state message - WVDClientMSRD launching application", ""),
            {{"progressBarValue", 70.0}})},
      {STATE(setWVDClientMSRDLaunchErrorState), Base::Error,
       messages("Main state message - WVDClientMSRD launch error",
                "Current state message - WVDClientMSRD launch error",
                "Additional state message - WVDClientMSRD launch error"),
       1},
      {STATE(setWVDClientMSRDInstallationError), Base::Error,
       messages("Main state message - WVDClientMSRD install error",
                "Current state message - WVDClientMSRD install error",
                "Additional state message - WVDClientMSRD install error"),
       1},

      // Jamf results
      {STATE(setJamfInstallFromStore), Base::None,
       with(with(with(messages("Main state message - jamf install from store",
                               "Current state message - jamf install from store",
                               "Additional state message - jamf install from store"),
                      contactEmpty()),
                 closeTitled("Close button message - close")),
            kJamfResult),
       1},
      {STATE(setJamfDeploymentRequestedNoAutoStart), Base::None,
       with(with(with(messages("Main state message - jamf vpp deployment no auto start", "",
                               "Additional state message - jamf vpp deployment no auto start"),
                      contactEmpty()),
                 closeTitled("Close button message - close")),
            kJamfResult),
       1},
      {STATE(setJamfInstallFromStoreNoAutoStart), Base::None,
       with(with(with(messages("Main state message - jamf install from store", "",
                               "Additional state message - jamf install from store no autostart"),
                      contactEmpty()),
                 closeTitled("Close button message - close")),
            kJamfResult),
       1},
      {"setJamfPolicySuccessMsg",
       [](StatusWindowStates& s) { s.setJamfPolicySuccessMsg("Additional state message - jamf policy error"); },
       Base::None,
       with(with(with(Sets{{"mainStateValue", Key{"Main state message - jamf policy success"}},
                           {"currentStateValue", std::string()},
                           // Verbatim even when the text happens to be a key.
                           {"additionalInformationValue", std::string("Additional state message - jamf policy error")}},
                      contactEmpty()),
                 closeTitled("OK button message - OK")),
            kJamfResult),
       1},
      {STATE(setJamfPolicyError), Base::None,
       with(with(messages("Main state message - jamf policy error", "Current state message - jamf policy error",
                          "Additional state message - jamf policy error"),
                 closeTitled("Close button message - close")),
            kJamfResult),
       1},
      {STATE(setJamfError), Base::None,
       with(with(with(messages("Main state message - jamf error", "Current state message - jamf error",
                               "Additional state message - jamf error"),
                      {{"contactSupportValue", Key{"Contact support state message - jamf error contact"}}}),
                 closeTitled("Close button message - close")),
            kJamfResult),
       0},
      {STATE(setJamfLaunchError), Base::None,
       with(with(with(messages("Main state message - jamf launch error", "Current state message - jamf launch error",
                               "Additional state message - jamf launch error"),
                      {{"contactSupportValue", Key{"Contact support state message - jamf contact"}}}),
                 closeTitled("Close button message - close")),
            kJamfResult),
       0},

      // Jamf progress
      {STATE(setJamfUpdatingDeployment), Base::None,
       with(messages("Main state message - jamf updating deployment",
                     "Current state message - jamf updating deployment",
                     "Additional state message - jamf updating deployment"),
            kJamfProgress)},
      {STATE(setJamfWaitingForInstallation), Base::None,
       with(messages("Main state message - jamf waiting for installation",
                     "Current state message - jamf waiting for installation",
                     "Additional state message - jamf waiting for installation"),
            kJamfProgress)},
      {STATE(setJamfDeploymentRequested), Base::None,
       with(messages("Main state message - jamf deployment requested", "Current state message - jamf launch",
                     "Additional state message - jamf deployment requested"),
            kJamfProgress)},
  };
  return all;
}

TEST(StatusWindowStates, EnglishTableIsThere) { ASSERT_NE(englishTable(), nullptr); }

TEST(StatusWindowStates, EveryStateSetsExactlyItsMembers) {
  ASSERT_NE(englishTable(), nullptr);
  const auto& table = *englishTable();
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Window w;
    if (!c.activityBefore.empty()) {
      w.menu.addItemToMenuWithTitle(c.activityBefore);
      w.loop.runPending();
    }
    c.enter(w.states);
    w.loop.runPending();

    const auto expected = with(baseSets(c.base), c.sets);
    std::set<std::string> expectedMembers;
    for (const auto& [member, value] : expected) {
      expectedMembers.insert(member);
      EXPECT_EQ(w.model.value(member), resolve(value, table)) << member;
    }
    EXPECT_EQ(w.touchedMembers(), expectedMembers);
    EXPECT_EQ(w.frontEnd.states, std::vector<std::string>{c.name});
    EXPECT_EQ(w.frontEnd.frontCount, c.broughtToFront);
    const auto& activity = c.activityAfter.empty()
                               ? (c.activityBefore.empty() ? std::string(lv::kActivityRunning) : c.activityBefore)
                               : c.activityAfter;
    EXPECT_EQ(w.menu.items().front().title, activity);
  }
}

std::vector<std::string_view> keysOf(const Sets& sets) {
  std::vector<std::string_view> keys;
  for (const auto& [member, value] : sets) {
    if (const auto* k = std::get_if<Key>(&value)) keys.push_back(k->key);
  }
  return keys;
}

TEST(StatusWindowStates, EveryKeyHasAnEnglishText) {
  ASSERT_NE(englishTable(), nullptr);
  std::vector<std::string_view> keys = {
      "Update now button message - Update now", "Update later button message - Update later",
      "Main state message - update required", "Additional state message - update required",
      "Additional state message - generic error message", "Additional state message - policy timeout"};
  for (const auto& c : cases()) {
    for (auto k : keysOf(with(baseSets(c.base), c.sets))) keys.push_back(k);
  }
  for (auto key : keys) {
    const std::string k(key);
    EXPECT_TRUE(englishTable()->has(k)) << k;
    EXPECT_NE(englishTable()->text(k), k);
    EXPECT_FALSE(englishTable()->text(k).empty()) << k;
  }
}

TEST(StatusWindowStates, MissingKeyShowsTheKeyItself) {
  auto partial = lv::LocalizationTable::parse("\"Main state message - launch error\" = \"Could not open\";\n");
  ASSERT_TRUE(partial);
  Window w(std::make_shared<const lv::LocalizationTable>(*partial));
  w.states.setLaunchRequestErrorState();
  EXPECT_EQ(w.model.mainStateValue(), "Could not open");
  EXPECT_EQ(w.model.currentStateValue(), "Current state message - launch error");
  EXPECT_EQ(w.model.closeButtonTitleValue(), "Close button message - close");

  Window noTable(nullptr);
  noTable.states.setInitialisingState();
  EXPECT_EQ(noTable.model.mainStateValue(), "Main state message - initialising");
}

TEST(StatusWindowStates, RequestAfterErrorHidesCloseAndRestartsProgress) {
  Window w;
  w.states.setLaunchingRequestProcessedState();
  w.states.setLaunchPackageDeployingState();
  w.states.setDeployErrorState();
  EXPECT_TRUE(w.model.progressBarHiddenValue());
  EXPECT_FALSE(w.model.closeButtonHiddenValue());
  EXPECT_EQ(w.model.closeButtonTitleValue(), englishTable()->text("Close button message - close"));
  EXPECT_EQ(w.model.progressBarValue(), 80.0);  // hidden, not reset

  w.states.setLaunchingRequestReceivedState();
  EXPECT_TRUE(w.model.closeButtonHiddenValue());
  EXPECT_FALSE(w.model.progressBarHiddenValue());
  EXPECT_EQ(w.model.progressBarValue(), 0.0);
  EXPECT_EQ(w.model.contactSupportValue(), "");
}

TEST(StatusWindowStates, ProgressStateAfterErrorKeepsTheErrorsCloseButton) {
  Window w;
  w.states.setVmwareLaunchErrorState();
  w.states.setVmwareInstalledState();
  EXPECT_FALSE(w.model.closeButtonHiddenValue());
  EXPECT_TRUE(w.model.progressBarHiddenValue());
  EXPECT_EQ(w.model.progressBarValue(), 70.0);
  EXPECT_EQ(w.model.mainStateValue(), englishTable()->text("Main state message - vmware launch error"));
}

TEST(StatusWindowStates, SessionValidatedKeepsTheValidatingHeading) {
  Window w;
  w.states.setValidationRequestReceivedState();
  w.states.setSessionValidatedState();
  EXPECT_EQ(w.model.mainStateValue(), englishTable()->text("Main state message - validating"));
  EXPECT_EQ(w.model.progressBarValue(), 50.0);
  EXPECT_FALSE(w.model.progressBarHiddenValue());
}

// ---- update now

struct UpdateNowCase {
  bool updateRequired;
  bool updateButtonsHidden;
  std::string_view main;
  std::string_view additional;
};

TEST(StatusWindowStates, UpdateNowStateFollowsTheHubsAnswer) {
  const auto& table = *englishTable();
  for (const auto& c : {
           UpdateNowCase{true, false, "Main state message - update required",
                         "Additional state message - update required"},
           UpdateNowCase{false, true, "Main state message - unsupported request source error",
                         "Additional state message - generic error message"},
       }) {
    SCOPED_TRACE(c.updateRequired);
    Window w;
    w.states.setLaunchingRequestProcessedState();  // close hidden, bar at 10
    w.frontEnd.sets.clear();
    int asked = 0;
    w.states.setUpdateCheck([&] { return ++asked, c.updateRequired; }, nullptr);
    w.states.setUpdateNowState();

    EXPECT_EQ(asked, 1);
    EXPECT_EQ(w.frontEnd.states.back(), "setUpdateNowState");
    EXPECT_EQ(w.frontEnd.frontCount, 1);
    EXPECT_TRUE(w.model.windowVisibleValue());
    EXPECT_TRUE(w.model.progressBarHiddenValue());
    EXPECT_EQ(w.model.updateNowButtonHiddenValue(), c.updateButtonsHidden);
    EXPECT_EQ(w.model.updateLaterButtonHiddenValue(), c.updateButtonsHidden);
    EXPECT_EQ(w.model.mainStateValue(), table.text(std::string(c.main)));
    EXPECT_EQ(w.model.additionalInformationValue(), table.text(std::string(c.additional)));
    EXPECT_EQ(w.model.contactSupportValue(), table.text("Contact support state message - contact"));
    EXPECT_EQ(w.model.currentStateValue(), "");
    if (c.updateRequired) {
      EXPECT_EQ(w.model.updateNowButtonTitleValue(), table.text("Update now button message - Update now"));
      EXPECT_EQ(w.model.updateLaterButtonTitleValue(), table.text("Update later button message - Update later"));
      // The close button is left as the previous state had it.
      EXPECT_TRUE(w.model.closeButtonHiddenValue());
      EXPECT_EQ(w.touchedMembers().count("closeButtonHiddenValue"), 0u);
      EXPECT_EQ(w.touchedMembers().count("closeButtonTitleValue"), 0u);
    } else {
      EXPECT_FALSE(w.model.closeButtonHiddenValue());
      EXPECT_EQ(w.model.closeButtonTitleValue(), table.text("Close button message - close"));
    }
  }
}

TEST(StatusWindowStates, UpdateCheckRunsOffTheMainThread) {
  Window w;
  std::vector<lv::Task> background;
  std::thread::id checkedOn;
  w.states.setUpdateCheck(
      [&] {
        checkedOn = std::this_thread::get_id();
        return true;
      },
      [&](lv::Task task) { background.push_back(std::move(task)); });

  w.states.setUpdateNowState();
  ASSERT_EQ(background.size(), 1u);
  EXPECT_TRUE(w.frontEnd.states.empty());  // nothing shown until the Hub answered

  std::thread worker(background.front());
  worker.join();
  EXPECT_NE(checkedOn, std::this_thread::get_id());
  EXPECT_TRUE(w.frontEnd.states.empty());  // the answer comes back through the main queue

  w.loop.runPending();
  EXPECT_EQ(w.frontEnd.states, std::vector<std::string>{"setUpdateNowState"});
  EXPECT_FALSE(w.model.updateNowButtonHiddenValue());
}

TEST(StatusWindowStates, FailingUpdateCheckCountsAsNoUpdate) {
  Window w;
  w.states.setUpdateCheck([]() -> bool { throw std::runtime_error("hub down"); }, nullptr);
  EXPECT_NO_THROW(w.states.setUpdateNowState());
  EXPECT_TRUE(w.model.updateNowButtonHiddenValue());
  EXPECT_FALSE(w.model.closeButtonHiddenValue());

  Window unwired;
  unwired.states.setUpdateNowState();
  EXPECT_TRUE(unwired.model.updateNowButtonHiddenValue());
}

// ---- generic error events

TEST(StatusWindowStates, ErrorEventsShowTheirStateOnTheMainThread) {
  struct EventCase {
    const char* event;
    void (StatusWindowStates::*raise)();
    const char* state;
  };
  for (const auto& c : {
           EventCase{"onUnknowMessageFormat", &StatusWindowStates::onUnknowMessageFormat, "setUpdateNowState"},
           EventCase{"onUnknowRequestType", &StatusWindowStates::onUnknowRequestType, "setUpdateNowState"},
           EventCase{"onUnknowProductFormat", &StatusWindowStates::onUnknowProductFormat, "setUpdateNowState"},
           EventCase{"onUnsupportedRequestSource", &StatusWindowStates::onUnsupportedRequestSource,
                     "setUnsupportedRequestSourceError"},
           EventCase{"onGetInfoMessageReceived", &StatusWindowStates::onGetInfoMessageReceived,
                     "setGetInfoMessageReceiveState"},
       }) {
    SCOPED_TRACE(c.event);
    Window w;
    w.states.setUpdateCheck([] { return false; }, nullptr);
    // Services raise these from the background queue.
    std::thread service([&] { (w.states.*c.raise)(); });
    service.join();
    EXPECT_TRUE(w.frontEnd.states.empty());
    w.loop.runPending();
    EXPECT_EQ(w.frontEnd.states, std::vector<std::string>{c.state});
    EXPECT_TRUE(w.model.windowVisibleValue());
  }
}

TEST(StatusWindowStates, SendingDataErrorWaitsHalfASecondAndClearsValidating) {
  Window w;
  w.states.setValidationRequestReceivedState();
  w.loop.runPending();
  ASSERT_EQ(w.menu.items().front().title, lv::kActivityValidating);
  ASSERT_EQ(w.menu.statusIcon(), lv::kStatusIconBusy);
  w.frontEnd.states.clear();

  w.states.onSendingDataError();
  w.loop.advanceAndRun(*w.clock, std::chrono::milliseconds(499));
  EXPECT_TRUE(w.frontEnd.states.empty());
  EXPECT_EQ(w.menu.items().front().title, lv::kActivityValidating);

  w.loop.advanceAndRun(*w.clock, std::chrono::milliseconds(1));
  EXPECT_EQ(w.frontEnd.states, std::vector<std::string>{"setSendingDataErrorState"});
  EXPECT_EQ(w.menu.items().front().title, lv::kActivityRunning);
  EXPECT_EQ(w.menu.items().back().title, "Quit");
  EXPECT_EQ(w.menu.statusIcon(), lv::kStatusIconIdle);
}

// A validation the institution refuses ends like the other validation errors: its activity
// line goes, and the idle icon and "Quit" come back.
TEST(StatusWindowStates, FailedValidationWaitsHalfASecondAndClearsItsActivityLine) {
  Window w;
  w.states.setValidationRequestReceivedState();
  w.loop.advanceAndRun(*w.clock, std::chrono::milliseconds(0));
  ASSERT_EQ(w.menu.items().front().title, lv::kActivityValidating);
  ASSERT_NE(w.menu.items().back().title, "Quit");
  w.frontEnd.states.clear();
  w.states.onFailedValidationError();
  w.loop.advanceAndRun(*w.clock, std::chrono::milliseconds(499));
  EXPECT_TRUE(w.frontEnd.states.empty());
  EXPECT_EQ(w.menu.items().front().title, lv::kActivityValidating);

  w.loop.advanceAndRun(*w.clock, std::chrono::milliseconds(1));
  EXPECT_EQ(w.frontEnd.states, std::vector<std::string>{"setFailedValidationErrorState"});
  EXPECT_EQ(w.model.currentStateValue(), englishTable()->text("Current state message - validating error"));
  EXPECT_EQ(w.menu.items().front().title, lv::kActivityRunning);
  EXPECT_EQ(w.menu.items().back().title, "Quit");
  EXPECT_EQ(w.menu.statusIcon(), lv::kStatusIconIdle);
}

TEST(StatusWindowStates, DelayedEventsDoNotOutliveTheWindow) {
  auto clock = std::make_shared<lv::ManualClock>();
  lv::RunLoop loop{clock};
  {
    lv::test::RecordingFrontEnd frontEnd;
    lv::StatusWindowModel model;
    lv::StatusWindowController controller{model, frontEnd, loop};
    lv::StatusMenu menu{loop, frontEnd, controller, nullptr};
    StatusWindowStates states{model, controller, menu, loop, nullptr};
    states.onSendingDataError();
    states.onFailedValidationError();
    controller.hideWindowWithDelay();
  }
  EXPECT_NO_THROW(loop.advanceAndRun(*clock, std::chrono::seconds(2)));
}

}  // namespace
