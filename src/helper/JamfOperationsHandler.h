#pragma once
#include <string>

namespace lv::helper {

// Runs the Jamf tool as root, directly and without a shell: every argument reaches the
// tool exactly as the agent sent it. The reply is the tool's standard output.
class JamfOperationsHandler {
 public:
  static std::string runPolicy(const std::string& policyId, const std::string& userName);
  static std::string runRecon();
};

}  // namespace lv::helper
