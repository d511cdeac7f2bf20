// Launch requests: routing, and the Mac deployments the helper carries out.
#include "agent/AppDelegate.h"

#include "core/Log.h"

namespace lv {

void AppDelegate::onDeploySuccess() {
  onMainAfter(1000, [](AppDelegate& self) { self.window_->hideWindowWithDelay(); });
}

void AppDelegate::onDeployError(const std::string& /*message*/) {
  onMain([](AppDelegate& self) { self.states_->setDeployErrorState(); });
}

}  // namespace lv
