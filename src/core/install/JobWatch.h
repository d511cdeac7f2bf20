#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/helper/HelperChannel.h"
#include "platform/Clock.h"

namespace lv {

// Whether a helper job that reports into a status file is still worth waiting for. While
// the record is not final, each check asks the helper for the job's state ("job_state"):
// a job the helper no longer holds (killed and restarted, or never taken), a helper that
// cannot be reached, or a record that has not moved for too long ends the wait. A record
// moves when its status changes or the helper reports more bytes downloaded.
class JobWatch {
 public:
  enum class Verdict { Waiting, Gone, Unreachable, Stalled };
  struct Limits {
    // Long enough for a slow download or installation that still shows progress now and then.
    Clock::Duration initiated = std::chrono::minutes(10);  // nothing downloaded yet
    Clock::Duration working = std::chrono::minutes(30);    // downloading or installing
  };

  JobWatch(HelperChannel* helper, std::shared_ptr<Clock> clock, std::string statusFile, Limits limits);
  JobWatch(HelperChannel* helper, std::shared_ptr<Clock> clock, std::string statusFile)
      : JobWatch(helper, std::move(clock), std::move(statusFile), Limits{}) {}

  // One check for a record still at `status`; blocks while the helper answers.
  Verdict check(const std::string& status);

  static bool isFinal(const std::string& status);
  // Whether a record belongs to `deployment`: it names that one, or names none.
  static bool belongsTo(const nlohmann::json& record, const std::string& deployment);

 private:
  HelperChannel* helper_;
  std::shared_ptr<Clock> clock_;
  std::string statusFile_;
  Limits limits_;
  std::optional<std::string> lastStatus_;
  std::int64_t lastBytes_ = -1;
  Clock::SteadyPoint lastMove_{};
};

}  // namespace lv
