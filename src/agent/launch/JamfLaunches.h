#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/status/StatusWindowController.h"
#include "agent/status/StatusWindowModel.h"
#include "agent/status/StatusWindowStates.h"
#include "core/exec/Execution.h"
#include "core/helper/HelperChannel.h"
#include "core/config/Utilities.h"
#include "platform/Clock.h"
#include "platform/Workspace.h"

namespace lv {

class ComService;
class DataRequestService;

// The Jamf resources an institution publishes in its portal: policies that the Jamf tool
// runs as root, App Store apps with and without volume licences, and e-books.
//
// The launches run on the agent's serial background queue and block it for their helper
// commands and waits. The progress fillers and the wait for an App Store installation run
// on threads of their own. Every wait is on the clock and ends early when stop() is
// called: the agent is quitting, and nothing outlives this object.
class JamfLaunches {
 public:
  struct Collaborators {
    Executor* executor = nullptr;  // the main queue
    StatusWindowModel* model = nullptr;
    StatusWindowController* window = nullptr;
    StatusWindowStates* states = nullptr;
    HelperChannel* helper = nullptr;  // none: every command goes unanswered
    ComService* comService = nullptr;
    DataRequestService* dataRequestService = nullptr;
    std::shared_ptr<const Paths> paths;
    std::shared_ptr<Workspace> workspace;  // opens the store URLs
    std::shared_ptr<Clock> clock;
    std::function<std::unique_ptr<Utilities>()> makeUtilities;
    // The versioning response cached for this run ({} when there is none) and its update.
    std::function<nlohmann::json()> versioningResponse;
    std::function<void(nlohmann::json)> setVersioningResponse;
  };

  explicit JamfLaunches(Collaborators collaborators);
  ~JamfLaunches();  // stops and joins every thread of its own
  JamfLaunches(const JamfLaunches&) = delete;
  JamfLaunches& operator=(const JamfLaunches&) = delete;

  // Each takes the request body (the "client-action-request" object) and reads its
  // "request-data". Background queue.
  void jamfPolicyLaunch(const nlohmann::json& body);
  void jamfVPPEnabledLaunch(const nlohmann::json& body);
  void jamfNonVPPLaunch(const nlohmann::json& body);
  void jamfEbookLaunch(const nlohmann::json& body);

  // Thread bodies. launchIfAndWhenInstalled waits for an App Store installation and starts
  // the app; the fillers move the bar while a Jamf command runs (`shouldIrun`).
  void launchIfAndWhenInstalled(const std::string& bundleId, std::stop_token stop);
  void fillProgressBarPolicy(std::stop_token stop);
  void fillProgressBarJamfRecon(std::stop_token stop);

  // A helper command document as the helper reads it: pretty-printed JSON.
  static std::string getCharFromDictionary(const nlohmann::json& dictionary);

  // The outcomes; each puts one state of the status window on the main queue.
  void onJamfPolicySuccess(const std::string& message);
  void onJamfPolicyError();
  void onJamfAppDeployError();
  void onJamfAppLaunchError();
  void onSetJamfInstallFromStore();
  void onSetJamfInstallFromStoreNoAutoStart();
  void onJamfDeploymentRequestedNoAutoStart();
  void onJamfUpdatingDeplotment();
  void onJamfWaitingForAppInstalation();

  // Ends the waits and joins the threads; launches after it do nothing.
  void stop();

  // True while a Jamf command runs; a filler stops once it turns false.
  std::atomic<bool> shouldIrun{false};

 private:
  enum class Filler { Policy, Recon };
  // The shared precondition of the policy and VPP launches; false when the launch ends here.
  bool jamfIsUsable();
  // The installed app with this bundle identifier, named as the system names it.
  std::optional<std::string> applicationFor(const std::string& bundleId) const;
  // Looks the bundle identifier up and starts the app when it is known; nothing when it
  // is not installed, else whether it started.
  std::optional<bool> launchIfRegistered(const std::string& bundleId);
  // Runs a command document with the filler running meanwhile; the helper's reply. Logs
  // `started` once the filler runs, and hands the reply to `answered` (not when quitting)
  // before the bar is filled and the pause taken.
  std::optional<std::string> runWithFiller(const nlohmann::json& command, Filler filler, const char* started,
                                           const std::function<void(const std::optional<std::string>&)>& answered);
  void fill(std::stop_token stop, Filler filler);
  void startStoreWait(const std::string& bundleId);
  bool openStoreUrl(const std::string& url);
  void setProgress(double value);
  void hideWindowWithDelay();
  void onMain(std::function<void(JamfLaunches&)> work);

  Collaborators c_;
  std::stop_source quit_;
  std::mutex threadsMutex_;
  std::jthread filler_;
  struct StoreWait {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<StoreWait> storeWaits_;
  // Main-queue work reaches this object through it, never keeping it alive.
  std::shared_ptr<JamfLaunches*> self_ = std::make_shared<JamfLaunches*>(this);
};

}  // namespace lv
