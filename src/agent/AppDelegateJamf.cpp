// Jamf resources: policies, store apps with and without volume licences, e-books.
#include "agent/AppDelegate.h"

namespace lv {

// Fills the collaborators with raw pointers to this delegate's members and to the objects its
// unique_ptrs own, and with lambdas capturing this, so the result must not outlive the delegate.
// Unlike createLaunchFlows, no systemClock fallback is applied to env_.clock here.
std::unique_ptr<JamfLaunches> AppDelegate::makeJamfLaunches() {
  JamfLaunches::Collaborators c;
  c.executor = &executor_;
  c.model = &model_;
  c.window = window_.get();
  c.states = states_.get();
  c.helper = env_.helper;
  c.comService = context_.comService.get();
  c.dataRequestService = context_.dataRequestService.get();
  c.paths = env_.paths;
  c.workspace = env_.workspace;
  c.clock = env_.clock;
  c.makeUtilities = [this] { return makeUtilities(); };
  c.versioningResponse = [this] { return versioningResponse(); };
  c.setVersioningResponse = [this](nlohmann::json response) { setVersioningResponse(std::move(response)); };
  return std::make_unique<JamfLaunches>(std::move(c));
}

// The four Jamf launches forward the request body to jamf_, which must already hold a
// JamfLaunches.
void AppDelegate::jamfPolicyLaunch(const nlohmann::json& body) { jamf_->jamfPolicyLaunch(body); }

void AppDelegate::jamfVPPEnabledLaunch(const nlohmann::json& body) { jamf_->jamfVPPEnabledLaunch(body); }

void AppDelegate::jamfNonVPPLaunch(const nlohmann::json& body) { jamf_->jamfNonVPPLaunch(body); }

void AppDelegate::jamfEbookLaunch(const nlohmann::json& body) { jamf_->jamfEbookLaunch(body); }

}  // namespace lv
