/*
 * Runs a tool as root through pkexec, turning pkexec's own exit statuses into authorization
 * errors. Any other status, and the output, are passed back as the tool's.
 */
#include "core/PrivilegedTaskRunner.h"

#include "core/Settings.h"
#include "platform/ProcessRunner.h"

namespace lv {
namespace {

// pkexec's own exit statuses; any other status is the tool's.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

}  // namespace

PrivilegedResult PkexecTaskRunner::runAsRoot(const std::string& tool,
                                             const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  PosixProcessRunner runner;
  // The pkexec path is itself a setting, so a test can substitute it. The tool and its arguments
  // become pkexec's arguments.
  auto result = runner.run(lv::setting("LUMIVANE_PKEXEC", "/usr/bin/pkexec"), command);
  if (!result.started) return {errAuthorizationInternal, -1, {}};
  if (result.exitStatus == kPkexecDismissed) return {errAuthorizationCanceled, -1, {}};
  if (result.exitStatus == kPkexecNotAuthorized) return {errAuthorizationDenied, -1, {}};
  return {0, result.exitStatus, std::move(result.output)};
}

}  // namespace lv
