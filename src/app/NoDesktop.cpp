// Builds without Qt run headless only.
#include "app/AgentRun.h"

namespace lv {

bool desktopAvailable() { return false; }

int runDesktopAgent(AgentRunRequest request) { return runHeadlessAgent(std::move(request)); }

}  // namespace lv
