#include "helper/JamfOperationsHandler.h"

#include <exception>
#include <vector>

#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "helper/ShellCommand.h"
#include "platform/ProcessRunner.h"

namespace lv::helper {
namespace {

// Standard output of the tool, "" when it could not start or wrote something not UTF-8.
// Standard error stays with the helper's own; the exit status does not matter here.
std::string runJamf(const std::vector<std::string>& arguments) {
  try {
    PosixProcessRunner runner;
    auto result = runner.run(lv::setting("LUMIVANE_JAMF_TOOL", "/usr/local/bin/jamf"), arguments);
    if (!result.started) return {};
    return utf8OrEmpty(std::move(result.output));
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while running the Jamf tool. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return {};
  }
}

}  // namespace

std::string JamfOperationsHandler::runPolicy(const std::string& policyId,
                                             const std::string& userName) {
  std::string output = runJamf({"policy", "-id", policyId, "-username", userName});
  LV_LOG_INFO("Jamf Result : {}", output);
  return output;
}

std::string JamfOperationsHandler::runRecon() {
  std::string output = runJamf({"recon"});
  LV_LOG_INFO("Jamf mdm command Result : {}", output);
  return output;
}

}  // namespace lv::helper
