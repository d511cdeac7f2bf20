#pragma once

#include "platform/Paths.h"

namespace lv::helper {

// The installing half of blessing the helper, run as root through the privileged task
// runner from the copy inside the agent's bundle: puts this executable, its job file and
// its systemd units in place and has systemd serve the socket. False when any step failed.
bool blessInstalledCopy(const Paths& paths);

}  // namespace lv::helper
