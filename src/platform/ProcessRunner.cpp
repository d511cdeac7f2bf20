/*
 * Implements runShell by handing the line to "/bin/sh -c".
 */
#include "ProcessRunner.h"

namespace lv {

ProcessResult ProcessRunner::runShell(const std::string& commandLine, const ProcessOptions& options) {
  return run("/bin/sh", {"-c", commandLine}, options);
}

}  // namespace lv
