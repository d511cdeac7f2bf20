#pragma once
#include <filesystem>
#include <memory>

#include "agent/AppDelegate.h"

namespace lv {

// The platform pieces every front end shares: the bundle, the privileged task runner,
// the workspace and the URL opener. Queues, front end and exits are the caller's.
AgentEnvironment defaultAgentEnvironment(std::shared_ptr<Paths> paths, std::shared_ptr<Clock> clock);

}  // namespace lv
