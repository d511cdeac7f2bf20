// The remote-desktop half of the launch service.
#include "agent/ComService.h"

#include "core/Log.h"

namespace lv {

// Not built yet: the client launches end in their launch-error state.
void ComService::launchVmwareResource(const nlohmann::json& /*launchRequest*/,
                                      const nlohmann::json& /*withVersioningResponse*/) {
  LV_LOG_ERROR("Horizon launches are not available in this build.");
  if (delegate_) delegate_->onVmwareAppLaunchError();
}

void ComService::launchParallelsResource(const nlohmann::json& /*launchRequest*/,
                                         const nlohmann::json& /*withVersioningResponse*/) {
  LV_LOG_ERROR("Parallels launches are not available in this build.");
  if (delegate_) delegate_->onParallelsAppLaunchError();
}

void ComService::launchWVDClientMSRD(const nlohmann::json& /*launchRequest*/,
                                     const nlohmann::json& /*withVersioningResponse*/) {
  LV_LOG_ERROR("Microsoft Remote Desktop launches are not available in this build.");
  if (delegate_) delegate_->onWVDClientMSRDAppLaunchError();
}

}  // namespace lv
