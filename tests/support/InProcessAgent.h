#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <spdlog/logger.h>

#include "agent/AppDelegate.h"
#include "core/HelperClient.h"
#include "platform/Clock.h"
#include "platform/RunLoop.h"
#include "support/HelperProcess.h"
#include "support/Hubsim.h"
#include "support/RecordingFrontEnd.h"
#include "support/TempRoot.h"

namespace lv::test {

// The agent's application delegate in this process, on a manual clock and a run loop the
// test turns, with the real privileged helper (as root) and hubsim around it. Whatever
// the agent waits for on its clock (2 s polls, the hourly and daily timers) happens only
// when the test advances the clock; the helper and hubsim work in real time.
//
// The console user is "nobody" (a real account, whose temporary folder the helper writes
// the status file into); the open tool is the recording stand-in.
class InProcessAgent {
 public:
  static constexpr const char* kConsoleUser = "nobody";
  static constexpr const char* kInstitution = "demo-university";

  InProcessAgent();
  ~InProcessAgent();
  InProcessAgent(const InProcessAgent&) = delete;
  InProcessAgent& operator=(const InProcessAgent&) = delete;

  // The admin configuration's "behavior" section and the user's institution id, before start().
  void setBehavior(const std::string& key, const std::string& value);
  void setInstitution(const std::string& id = kInstitution);

  // applicationWillFinishLaunching, then everything due now (the initial Hub work).
  void start();
  // Runs background work and main-queue tasks that are due until both are idle.
  void settle();
  // Moves the clock on, running each task as it falls due, then settles.
  void advance(Clock::Duration by);
  // Advances the clock in poll-sized steps while the helper (real time) works, until
  // `done` holds or the deadline passes; false then.
  bool advanceUntil(const std::function<bool()>& done, std::chrono::seconds deadline = std::chrono::seconds(60));

  AppDelegate& app() { return *app_; }
  ComService& comService() { return *app_->context().comService; }
  // Runs `work` on the agent's background queue, as the launch routing does.
  void inBackground(std::function<void(AppDelegate&)> work);

  // The agent's log so far (its log files under the root).
  std::string log() const;
  std::vector<std::string> openedUrls() const;
  std::optional<ModelValue> lastModelValue(const std::string& member) const;
  std::vector<std::string> menuTitles() const;
  bool entered(const std::string& state) const;
  std::filesystem::path statusFile() const;

  TempRoot root;
  TempRoot work;  // hubsim's state and the open log, outside the agent's world
  std::unique_ptr<Hubsim> hubsim;
  std::unique_ptr<HelperProcess> helper;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  RunLoop loop{clock};
  RecordingFrontEnd frontEnd;

 private:
  std::shared_ptr<spdlog::logger> previousLogger_;
  Jobblessamanager connection_;
  std::unique_ptr<AppDelegate> app_;
};

}  // namespace lv::test
