#pragma once
#include <optional>
#include <string>

#include "helper/ShellCommand.h"

namespace lv::helper {

// Runs the Jamf tool as root, directly and without a shell, with arguments the helper
// chose; the only values from the agent are a policy id (digits) and a user name, each one
// argument. The reply is the tool's standard output. `stopFd` ends a run when the helper stops.
class JamfOperationsHandler {
 public:
  static std::string runPolicy(const std::string& policyId, const std::string& userName, int stopFd = -1);
  static std::string runRecon(int stopFd = -1);
  // "version" and "checkjssconnection -retry 3": output and exit status, which the agent's
  // validation reads.
  static ShellResult runVersion(int stopFd = -1);
  static ShellResult runCheckConnection(int stopFd = -1);

  // What a policy id and a user name must look like; the reason when they do not.
  static std::optional<std::string> policyIdRefusal(const std::string& policyId);
  static std::optional<std::string> userNameRefusal(const std::string& userName);
};

}  // namespace lv::helper
