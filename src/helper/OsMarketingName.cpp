/*
 * Gets the system's marketing name by running a shell command and returns its output and exit
 * status.
 */
#include "helper/OsMarketingName.h"

#include "core/config/Settings.h"

namespace lv::helper {
namespace {

constexpr const char* kOsNamePipeline =
    "awk '/SOFTWARE LICENSE AGREEMENT FOR macOS/' '/System/Library/CoreServices/Setup "
    "Assistant.app/Contents/Resources/en.lproj/OSXSoftwareLicense.rtf' | awk -F 'macOS ' '{print $NF}' | "
    "awk '{print substr($0, 0, length($0)-1)}'";

}  // namespace

ShellResult osMarketingName(int stopFd) {
  // The setting's value, when present, runs as the shell command in place of the fixed pipeline.
  // stopFd is passed through to end the run early.
  return runShellCommand(lv::setting("LUMIVANE_OS_NAME_COMMAND", kOsNamePipeline), stopFd);
}

}  // namespace lv::helper
