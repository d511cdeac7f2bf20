// Jamf resources: policies, store apps with and without volume licences, e-books.
#include "agent/AppDelegate.h"

#include "core/Log.h"

namespace lv {

// Not built yet: each Jamf launch ends in the launch-request error state.
void AppDelegate::jamfPolicyLaunch(const nlohmann::json& /*body*/) {
  LV_LOG_ERROR("Jamf policy launches are not available in this build.");
  onMain([](AppDelegate& self) { self.states_->setLaunchRequestErrorState(); });
}

void AppDelegate::jamfVPPEnabledLaunch(const nlohmann::json& /*body*/) {
  LV_LOG_ERROR("Jamf VPP launches are not available in this build.");
  onMain([](AppDelegate& self) { self.states_->setLaunchRequestErrorState(); });
}

void AppDelegate::jamfNonVPPLaunch(const nlohmann::json& /*body*/) {
  LV_LOG_ERROR("Jamf store launches are not available in this build.");
  onMain([](AppDelegate& self) { self.states_->setLaunchRequestErrorState(); });
}

void AppDelegate::jamfEbookLaunch(const nlohmann::json& /*body*/) {
  LV_LOG_ERROR("Jamf ebook launches are not available in this build.");
  onMain([](AppDelegate& self) { self.states_->setLaunchRequestErrorState(); });
}

}  // namespace lv
