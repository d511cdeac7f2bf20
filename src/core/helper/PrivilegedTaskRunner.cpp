/*
 * Runs a tool as root through pkexec. The tool and its arguments become pkexec's argument vector,
 * and any input goes to pkexec's standard input. pkexec's own exit statuses become authorisation
 * statuses, and any other status is handed back as the tool's, with its output. The base runner's
 * input variant runs nothing.
 */
#include "core/helper/PrivilegedTaskRunner.h"

#include <optional>

#include "core/config/Settings.h"
#include "platform/ProcessRunner.h"

namespace lv {
namespace {

// pkexec's own exit statuses; any other status is the tool's.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

PrivilegedResult runThroughPkexec(const std::string& tool, const std::vector<std::string>& arguments,
                                  const std::optional<std::string>& input) {
  std::vector<std::string> command = {tool};
  command.insert(command.end(), arguments.begin(), arguments.end());
  // The pkexec path is the LUMIVANE_PKEXEC setting, falling back to /usr/bin/pkexec.
  const std::string pkexec = setting("LUMIVANE_PKEXEC", "/usr/bin/pkexec");
  ProcessOptions options;
  options.input = input;
  options.captureStderr = true;
  PosixProcessRunner runner;
  auto result = runner.run(pkexec, command, options);
  // When pkexec cannot be started at all, this is an internal authorisation failure with no tool
  // status.
  if (!result.started) return {errAuthorizationInternal, -1, {}};
  if (result.exitStatus == kPkexecDismissed) return {errAuthorizationCanceled, -1, {}};
  if (result.exitStatus == kPkexecNotAuthorized) return {errAuthorizationDenied, -1, {}};
  return {0, result.exitStatus, std::move(result.output), std::move(result.errorOutput)};
}

}  // namespace

PrivilegedResult PrivilegedTaskRunner::runAsRootWithInput(const std::string&, const std::vector<std::string>&,
                                                          const std::string&) {
  // This runner cannot feed input, so it refuses without running anything.
  return {errAuthorizationInternal, -1, {}};
}

PrivilegedResult PkexecTaskRunner::runAsRoot(const std::string& tool, const std::vector<std::string>& arguments) {
  return runThroughPkexec(tool, arguments, std::nullopt);
}

PrivilegedResult PkexecTaskRunner::runAsRootWithInput(const std::string& tool,
                                                      const std::vector<std::string>& arguments,
                                                      const std::string& input) {
  return runThroughPkexec(tool, arguments, input);
}

}  // namespace lv
