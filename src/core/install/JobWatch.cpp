/*
 * Decides, one check at a time, whether a helper job reporting into a status file is still worth
 * waiting for. Each check asks the helper for the job's state, then compares the record's status
 * and the helper's byte count with the last values seen, restarting the timer whenever either
 * moves. The first check always waits, and the same JobWatch must be reused across checks because
 * it keeps those last values.
 */
#include "core/install/JobWatch.h"

#include "core/helper/RootOperations.h"
#include "core/log/Log.h"
#include "core/wire/JsonAccess.h"

namespace lv {

JobWatch::JobWatch(HelperChannel* helper, std::shared_ptr<Clock> clock, std::string statusFile, Limits limits)
    : helper_(helper), clock_(std::move(clock)), statusFile_(std::move(statusFile)), limits_(limits) {}

bool JobWatch::isFinal(const std::string& status) {
  return status == "installCompleted" || status == "installFailed" || status == "downloadFailed";
}

bool JobWatch::belongsTo(const nlohmann::json& record, const std::string& deployment) {
  const auto named = json::stringMember(record, "deployment");
  // A record without a deployment member belongs to every deployment.
  return !named || *named == deployment;
}

JobWatch::Verdict JobWatch::check(const std::string& status) {
  if (helper_ == nullptr) return Verdict::Unreachable;
  const nlohmann::json request = {{"command", root_operations::kJobState}, {"statusFile", statusFile_}};
  const auto answer = helper_->deliver(request.dump(2));
  if (answer.kind == HelperChannel::Delivery::Kind::Unreachable) {
    LV_LOG_ERROR("The helper cannot be reached to follow the job reporting into {}.", statusFile_);
    return Verdict::Unreachable;
  }
  // A missing reply reads as "", which, like any answer other than queued or running, means the
  // job is gone.
  const std::string state = answer.reply.value_or("");
  if (state != "queued" && state != "running") {
    LV_LOG_ERROR("The helper holds no job reporting into {} (it answered \"{}\").", statusFile_, state);
    return Verdict::Gone;
  }
  const auto now = clock_->steadyNow();
  if (!lastStatus_ || *lastStatus_ != status || answer.retval != lastBytes_) {
    lastStatus_ = status;
    lastBytes_ = answer.retval;
    lastMove_ = now;
    return Verdict::Waiting;
  }
  // Example: a status of initiated with 0 bytes waits up to 10 minutes by default. Once any bytes
  // arrive or the status changes, the timer restarts and the limit becomes 30 minutes.
  const auto limit = status == "initiated" && answer.retval == 0 ? limits_.initiated : limits_.working;
  if (now - lastMove_ >= limit) {
    LV_LOG_ERROR("The job reporting into {} has shown no progress for {} s; it is given up.", statusFile_,
                 std::chrono::duration_cast<std::chrono::seconds>(now - lastMove_).count());
    return Verdict::Stalled;
  }
  return Verdict::Waiting;
}

}  // namespace lv
