#pragma once
#include "helper/ShellCommand.h"

namespace lv::helper {

// The system's marketing name, read from its licence text by the helper's own fixed
// pipeline (LUMIVANE_OS_NAME_COMMAND in place of it on test systems). Output and status.
ShellResult osMarketingName(int stopFd = -1);

}  // namespace lv::helper
