/*
 * Runs the Jamf tool. runJamf puts the tool path first in the argument list (the
 * LUMIVANE_JAMF_TOOL setting, or the default) and hands the list to runTool. The two refusal
 * functions return a reason when a policy id or user name breaks its shape rule, and nullopt
 * otherwise.
 */
#include "helper/JamfOperationsHandler.h"

#include <algorithm>
#include <vector>

#include "core/config/Settings.h"
#include "core/log/Log.h"

namespace lv::helper {
namespace {

ShellResult runJamf(std::vector<std::string> arguments, int stopFd) {
  arguments.insert(arguments.begin(), lv::setting("LUMIVANE_JAMF_TOOL", "/usr/local/bin/jamf"));
  return runTool(arguments, stopFd);
}

}  // namespace

// "42" passes. "" is refused, "12345678901" (11 digits) is refused, and "4a" is refused.
std::optional<std::string> JamfOperationsHandler::policyIdRefusal(const std::string& policyId) {
  // Jamf numbers its policies; anything else is not a policy id.
  if (policyId.empty() || policyId.size() > 10 ||
      !std::ranges::all_of(policyId, [](char c) { return c >= '0' && c <= '9'; }))
    return "the policy id is not 1 to 10 digits";
  return std::nullopt;
}

std::optional<std::string> JamfOperationsHandler::userNameRefusal(const std::string& userName) {
  // A short account name (or none: a request may name no user): portable characters, and
  // never read as an option.
  const bool portable = std::ranges::all_of(userName, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '@';
  });
  // An empty name passes, since all_of is true on an empty range. "-x" is refused so the tool
  // never reads it as an option. So is any name longer than 255 characters.
  if (userName.size() > 255 || (!userName.empty() && userName.front() == '-') || !portable)
    return "the user name is not a short account name";
  return std::nullopt;
}

std::string JamfOperationsHandler::runPolicy(const std::string& policyId, const std::string& userName, int stopFd) {
  // The user name is passed even when it is empty, as its own argument after -username. Only
  // standard output is kept; the exit status is dropped.
  std::string output = runJamf({"policy", "-id", policyId, "-username", userName}, stopFd).output;
  LV_LOG_INFO("Jamf Result : {}", output);
  return output;
}

std::string JamfOperationsHandler::runRecon(int stopFd) {
  std::string output = runJamf({"recon"}, stopFd).output;
  LV_LOG_INFO("Jamf mdm command Result : {}", output);
  return output;
}

ShellResult JamfOperationsHandler::runVersion(int stopFd) { return runJamf({"version"}, stopFd); }

ShellResult JamfOperationsHandler::runCheckConnection(int stopFd) {
  return runJamf({"checkjssconnection", "-retry", "3"}, stopFd);
}

}  // namespace lv::helper
