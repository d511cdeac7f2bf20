/*
 * Takes launch requests and routes each one by its "application-type" to the handler that launches
 * it. onLaunchRequestReceived moves the work to the background queue. There, route reads the
 * "client-action-request" body and picks a Jamf handler from a table, a remote-desktop client, a
 * local app, Microsoft Remote Desktop or a deployment. The Horizon and Parallels paths share
 * checkScheme and launchThroughClient, which read a Client record of member pointers to each
 * client's schemes, states and handlers. States are posted to the main queue through a weak
 * pointer, and the versioning response is shared through the collaborators' cache, loaded from the
 * Hub when it is empty.
 */
#include "agent/launch/LaunchRouter.h"

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/config/ConfigKeys.h"
#include "core/hub/DataRequestService.h"
#include "core/exec/Guarded.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/install/StatusFile.h"
#include "platform/PropertyList.h"

namespace lv {
namespace {

using Json = nlohmann::json;

// A versioning response that can serve a launch: at least one entry.
bool hasEntries(const Json& response) { return (response.is_object() || response.is_array()) && !response.empty(); }

// Returns a static empty object when there is no "request-data" member, so the reference stays
// valid.
const Json& requestData(const Json& body) {
  static const Json none = Json::object();
  const Json* data = json::objectMember(body, "request-data");
  return data != nullptr ? *data : none;
}

// Hands a request to a handler of another component; an empty handler does nothing and a
// failure inside it stays there.
template <typename Handler, typename... Args>
void handOn(const Handler& handler, const char* what, const Args&... args) {
  // Runs synchronously on the calling thread with the arguments taken by reference; an unset
  // handler is skipped.
  if (handler) runGuarded([&] { handler(args...); }, what);
}

std::optional<std::string> nonEmpty(std::optional<std::string> text) {
  // Empty text counts as absent, so an empty institution id or executable name takes the missing
  // path.
  if (text && text->empty()) return std::nullopt;
  return text;
}

// The Jamf types: each goes to its handler from any source (the VPP rule aside).
struct JamfRoute {
  std::string_view type;
  std::string_view entryLine;
  // A member pointer into LaunchHandlers, so the table picks which of handlers_' functions is
  // called.
  LaunchHandlers::BodyHandler LaunchHandlers::*handler;
};

const std::vector<JamfRoute>& jamfRoutes() {
  // Searched in order by exact type; a type that matches no route falls through to the other
  // checks in route.
  static const std::vector<JamfRoute> routes = {
      {"jamf-macapp-vpp", "Jamf VPP launch request received.", &LaunchHandlers::jamfVPPEnabledLaunch},
      {"jamf-macapp-store", "Jamf non-VPP store launch request received.", &LaunchHandlers::jamfNonVPPLaunch},
      {"jamf-ebook", "Jamf ebook launch request received.", &LaunchHandlers::jamfEbookLaunch},
      {"jamf-policy", "Jamf policy launch request received.", &LaunchHandlers::jamfPolicyLaunch},
  };
  return routes;
}

}  // namespace

// What tells the two protocol clients apart.
struct LaunchRouter::Client {
  // Schemes accepted for a request that carries a product; a message starting with any of them is
  // launched.
  std::vector<std::string_view> permittedPrefixes;
  // State posted on the main queue as the launch starts.
  void (StatusWindowStates::*launchingState)();
  std::string_view launchingLine;
  LaunchHandlers::ClientLaunch LaunchHandlers::*launch;
  std::function<void()> LaunchHandlers::*launchError;
  // Called on the main queue when no institution id is configured.
  void (LaunchRouter::*noInstitution)();
};

const LaunchRouter::Client& LaunchRouter::horizon() {
  // Static, so references to it captured in queued lambdas stay valid after the call returns.
  static const Client client{{"vmware-view://"},
                             &StatusWindowStates::setVmwareLaunchingAppState,
                             "Launching Horizon client via protocol.",
                             &LaunchHandlers::launchVmwareResource,
                             &LaunchHandlers::onVmwareAppLaunchError,
                             &LaunchRouter::onVmwareAppNoInstitutionIDError};
  return client;
}

const LaunchRouter::Client& LaunchRouter::parallels() {
  static const Client client{{"tuxclient://", "prlclient://"},
                             &StatusWindowStates::setParallelsLaunchingAppState,
                             "Launching Parallels client via protocol.",
                             &LaunchHandlers::launchParallelsResource,
                             &LaunchHandlers::onParallelsAppLaunchError,
                             &LaunchRouter::onParallelsAppNoInstitutionIDError};
  return client;
}

LaunchRouter::LaunchRouter(Collaborators collaborators, LaunchHandlers handlers)
    : c_(std::move(collaborators)), handlers_(std::move(handlers)) {}

void LaunchRouter::onMain(std::function<void(LaunchRouter&)> work) {
  // Holds only a weak pointer, so work reaching the main queue after this router is gone is
  // dropped.
  c_.executor.executeInMainThread([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void LaunchRouter::onLaunchRequestReceived(const Json& request, bool fromTrustedSource) {
  c_.executor.executeInBackground(
      [weak = std::weak_ptr(self_), request, fromTrustedSource] {
        if (auto self = weak.lock()) {
          runGuarded([&] { (*self)->route(request, fromTrustedSource); }, "processing the launch request");
        }
      },
      false);
}

void LaunchRouter::route(const Json& request, bool fromTrustedSource) {
  // Posted first, before the body is read, so every request shows as received even when it is
  // refused below.
  onMain([](LaunchRouter& self) { self.c_.states.setLaunchingRequestReceivedState(); });
  LV_LOG_INFO("Started processing launch request...");
  const Json* found = json::objectMember(request, "client-action-request");
  // Copied, so a missing body reads as an empty object with type "", which ends in the
  // unknown-type error.
  const Json body = found != nullptr ? *found : Json::object();
  const std::string type = json::stringMember(body, "application-type").value_or("");
  LV_LOG_INFO("Launch request body: {}", maskCredentials(body.dump()));

  // Volume-purchase launches come from the portal only, never queued on the Hub.
  if (type == "jamf-macapp-vpp" && fromTrustedSource) {
    onMain([](LaunchRouter& self) { self.c_.states.setLaunchRequestErrorState(); });
    LV_LOG_ERROR("Launch request triggered by unsupported source");
    return;
  }
  for (const auto& jamf : jamfRoutes()) {
    if (type != jamf.type) continue;
    LV_LOG_INFO("{}", jamf.entryLine);
    // The Jamf handler receives the whole body and reads "request-data" itself.
    handOn(handlers_.*jamf.handler, "running a Jamf launch", body);
    return;
  }
  if (type == "protocol") {
    LV_LOG_INFO("Protocol launch request received.");
    (void)cachedOrLoadedVersioningResponse();
    routeProtocol(body);
  } else if (type == "mac-local-app-launch") {
    processLocalLaunchRequest(body);
  } else if (type == "microsoft-wvd") {
    LV_LOG_INFO("Microsoft WVD launch request received.");
    const Json response = cachedOrLoadedVersioningResponse();
    // The response may be {} when nothing is cached and no institution id is set; the handler gets
    // it anyway.
    handOn(handlers_.launchWVDClientMSRD, "launching Microsoft Remote Desktop", body, response);
  } else if (type == "mac-deployment") {
    processMacDeploymentRequest(body, request, fromTrustedSource);
  } else {
    onMain([](LaunchRouter& self) { self.c_.states.setLaunchRequestErrorState(); });
    LV_LOG_ERROR("Application launch request received for unknown application type.");
  }
}

Json LaunchRouter::cachedOrLoadedVersioningResponse() {
  Json cached = c_.versioningResponse();
  // Cached entries take priority; an empty object or array counts as nothing cached.
  if (hasEntries(cached)) return cached;
  LV_LOG_INFO("There is no cached versioning response.");
  auto utilities = c_.makeUtilities();
  const auto id = nonEmpty(utilities->readFromUserConfigurationFile(config::kInstitutionId));
  // Without an institution there is nothing to ask the Hub for: the response stays absent.
  Json loaded = id ? utilities->getVersioningResponseForInstitution(*id).value_or(Json::object()) : Json::object();
  // Stored even when empty, so the next read still finds nothing and loads again.
  c_.setVersioningResponse(loaded);
  return loaded;
}

void LaunchRouter::routeProtocol(const Json& body) {
  const Json& data = requestData(body);
  const auto message = json::stringMember(data, "message");
  const auto product = data.find("product");
  // A non-null product decides the client, ahead of the message's scheme. A product that is not
  // text is dumped, so 5 becomes "5" and is treated as unknown.
  if (product != data.end() && !product->is_null()) {
    const std::string name = product->is_string() ? product->get<std::string>() : product->dump();
    if (name == "vmware-view") {
      processVMWareLaunchRequest(message, body, name);
    } else if (name == "parallels-rdp") {
      processParallelsLaunchRequest(message, body, name);
    } else {
      LV_LOG_ERROR("Protocol launch request received with unknown product.");
      c_.states.onUnknowProductFormat();
    }
    return;
  }
  // Without a product the scheme decides; an empty, missing or unknown message is reported as a
  // Horizon error.
  if (!message || message->empty()) {
    LV_LOG_ERROR("Protocol launch request received with empty protocol message");
    handOn(handlers_.onVmwareAppLaunchError, "reporting a Horizon launch error");
  } else if (message->starts_with("tuxclient://")) {
    onParallelsProduct(body);
  } else if (message->starts_with("vmware-view://")) {
    onVmwareProduct(body);
  } else {
    LV_LOG_ERROR("Protocol launch request with unknown protocol received.");
    handOn(handlers_.onVmwareAppLaunchError, "reporting a Horizon launch error");
  }
}

void LaunchRouter::processVMWareLaunchRequest(const std::optional<std::string>& message, const Json& requestBody,
                                              const std::string& product) {
  checkScheme(horizon(), message, requestBody, product);
}

void LaunchRouter::processParallelsLaunchRequest(const std::optional<std::string>& message,
                                                 const Json& requestBody, const std::string& product) {
  checkScheme(parallels(), message, requestBody, product);
}

void LaunchRouter::checkScheme(const Client& client, const std::optional<std::string>& message, const Json& body,
                               const std::string& product) {
  if (message) {
    // A missing message matches no prefix and falls through to the error.
    for (auto prefix : client.permittedPrefixes) {
      if (message->starts_with(prefix)) {
        launchThroughClient(client, body);
        return;
      }
    }
  }
  const auto separator = message ? message->find("://") : std::string::npos;
  const std::string scheme = separator == std::string::npos ? std::string() : message->substr(0, separator);
  LV_LOG_ERROR("URI Schema {} is not permitted for product {}.", scheme, product);
  handOn(handlers_.*client.launchError, "reporting a launch error");
}

void LaunchRouter::onVmwareProduct(const Json& body) { launchThroughClient(horizon(), body); }

void LaunchRouter::onParallelsProduct(const Json& body) { launchThroughClient(parallels(), body); }

void LaunchRouter::launchThroughClient(const Client& client, const Json& body) {
  // The client is a static record, so capturing it by reference in queued work is valid.
  onMain([&client](LaunchRouter& self) { (self.c_.states.*client.launchingState)(); });
  LV_LOG_INFO("{}", client.launchingLine);
  // Runs the launch synchronously on this thread with the chosen response.
  auto launch = [&](const Json& response) {
    handOn(handlers_.*client.launch, "launching a remote-desktop resource", body, response);
  };
  const Json cached = c_.versioningResponse();
  // Cached entries are used without reading the institution id.
  if (hasEntries(cached)) {
    launch(cached);
    return;
  }
  auto utilities = c_.makeUtilities();
  const auto id = utilities->readFromUserConfigurationFile(config::kInstitutionId);
  LV_LOG_INFO("Value of institution ID is ::{}::", id.value_or("(null)"));
  // A missing or empty id posts the client's own no-institution error on the main queue.
  if (!id || id->empty()) {
    onMain([&client](LaunchRouter& self) { (self.*client.noInstitution)(); });
    return;
  }
  const auto response = utilities->getVersioningResponseForInstitution(*id);
  // A failed fetch is cached as {}, so the next launch tries again.
  c_.setVersioningResponse(response.value_or(Json::object()));
  if (response && hasEntries(*response)) {
    launch(*response);
    return;
  }
  LV_LOG_INFO("Versioning Response IS {}", response ? response->dump() : std::string("(null)"));
  // Here the launch error runs on the main queue, unlike the scheme error in checkScheme, which
  // runs on the calling thread.
  onMain([&client](LaunchRouter& self) { handOn(self.handlers_.*client.launchError, "reporting a launch error"); });
}

void LaunchRouter::onVmwareAppNoInstitutionIDError() {
  // Only the Horizon error removes the launching menu item; the Parallels one just posts its
  // state.
  c_.menu.removeItemFromMenuWithTitle(std::string(kActivityLaunchingApplication));
  onMain([](LaunchRouter& self) { self.c_.states.setNoInstitutionIdFoundErrorState(); });
}

void LaunchRouter::onParallelsAppNoInstitutionIDError() {
  onMain([](LaunchRouter& self) { self.c_.states.setParallelsNoInstitutionIdFoundErrorState(); });
}

void LaunchRouter::processLocalLaunchRequest(const Json& body) {
  LV_LOG_INFO("Local launch request received.");
  const auto name = nonEmpty(json::stringMember(requestData(body), "executable-name"));
  if (!name) {
    onMain([](LaunchRouter& self) { self.c_.states.setLocalLaunchErrorState(); });
    LV_LOG_ERROR("Failed to find app name in local app launch request.");
    return;
  }
  LV_LOG_INFO("Launching application: {}", *name);
  onMain([](LaunchRouter& self) { self.c_.states.setLaunchingLocalAppState(); });
  // The name is recorded before the launch is tried, so it is set whatever the outcome.
  c_.executableName.set(*name);
  if (c_.apps.runLocallyInstalledApp(*name)) {
    onMain([](LaunchRouter& self) { self.c_.window.hideWindowWithDelay(); });
    LV_LOG_INFO("Successfully launched local application.");
  } else {
    onMain([](LaunchRouter& self) { self.c_.states.setLocalLaunchErrorState(); });
    LV_LOG_ERROR("Failed to launch local application.");
  }
}

void LaunchRouter::processMacDeploymentRequest(const Json& body, const Json& request, bool isTrustedSource) {
  // Only the Hub may have an application downloaded and installed as root.
  if (!isTrustedSource) {
    onMain([](LaunchRouter& self) { self.c_.states.setLaunchRequestErrorState(); });
    LV_LOG_ERROR("Mac deploy request triggered by untrusted source");
    return;
  }
  LV_LOG_INFO("Mac-deploy request received.");
  // A missing name reports a download error, not a launch error.
  const auto name = nonEmpty(json::stringMember(requestData(body), "executable-name"));
  if (!name) {
    onMain([](LaunchRouter& self) { self.c_.states.setDownloadFileErrorState(); });
    LV_LOG_INFO("Failed to find executable name");
    return;
  }
  c_.executableName.set(*name);
  // An app that is already installed is launched, and nothing is downloaded.
  if (c_.apps.runLocallyInstalledApp(*name)) {
    onMain([](LaunchRouter& self) { self.c_.window.hideWindowWithDelay(); });
    LV_LOG_INFO("Successfully launched local application.");
    return;
  }
  const Json* proper = json::objectMember(request, "client-action-request");
  // The URL is read from the request's own "client-action-request", the member the body was copied
  // from.
  const auto url = json::stringMember(requestData(proper != nullptr ? *proper : Json::object()), "download-url");
  if (!url) {
    onMain([](LaunchRouter& self) { self.c_.states.setDownloadFileErrorState(); });
    LV_LOG_INFO("Failed to find download URL");
    return;
  }
  // Logged after deploy returns, and deploy sends the command without waiting for the download.
  deploy(*name, *url);
  LV_LOG_INFO("Finished processing launch request.");
}

void LaunchRouter::deploy(const std::string& name, const std::string& url) {
  // In this file the item is removed only when the status file cannot be written.
  c_.menu.addItemToMenuWithTitle(std::string(kActivityDeployingApplication));
  onMain([](LaunchRouter& self) { self.c_.states.setLaunchingRequestProcessedState(); });
  std::string refusal;
  // refusal receives any reason agentPath gives for yielding no path; a failed write leaves it
  // empty, so "write failed" is logged.
  const auto statusFile = StatusFile::agentPath(*c_.paths, &refusal);
  if (!statusFile || !plist::writeFileAtomically(*statusFile, {{"status", "initiated"}})) {
    // The helper would report into a file nobody reads: nothing is sent.
    LV_LOG_ERROR("Failed to write the deployment status file: {}", refusal.empty() ? "write failed" : refusal);
    c_.menu.removeItemFromMenuWithTitle(std::string(kActivityDeployingApplication));
    c_.deployments.onDeployError("Failed to install application");
    return;
  }
  // The helper is given the status file's path, and trackDeployment later follows that same path.
  const Json command = {
      {"command", "external_download"}, {"fileUrl", url}, {"appName", name}, {"statusFile", statusFile->string()}};
  std::int64_t retval = 0;
  // Without a helper no command is sent, yet the deployment is still tracked; the reply and retval
  // are not read.
  if (c_.helper != nullptr) (void)c_.helper->sendSudoCommand(command.dump(2), retval);
  c_.executableName.set(name);
  // The path is captured by value, because statusFile ends with this call before the main queue
  // runs the work.
  onMain([path = statusFile->string()](LaunchRouter& self) { self.c_.deployments.trackDeployment(path); });
}

}  // namespace lv
