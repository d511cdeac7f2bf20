/*
 * Carries out the four kinds of Jamf launch the portal sends: a policy run as root through the
 * helper, an App Store app with volume licences, an App Store app without them, and an e-book.
 * Each launch reads the body's "request-data" and posts status-window states to the main queue
 * through onMain. It also blocks its calling queue on helper commands and clock waits.
 * runWithFiller starts a filler thread that raises the bar while a helper command runs, and joins
 * that thread before the bar is set full. The store wait runs on threads kept in storeWaits_, and
 * all waits take quit_, so stop() ends them and joins every owned thread.
 */
#include "agent/launch/JamfLaunches.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <exception>

#include "agent/clients/ComService.h"
#include "core/config/ConfigKeys.h"
#include "core/hub/DataRequestService.h"
#include "core/wire/JsonAccess.h"
#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kFillTime = 60s;        // a Jamf command's bar fills in this time
constexpr double kFillCeiling = 90;    // while waiting; 100 once done
// The bar is set every 100 ms, so a 60 s fill takes at most 600 steps of 0.15 each.
constexpr Clock::Duration kFillStep = 100ms;
// Pause between the full bar and the outcome state the caller posts next.
constexpr Clock::Duration kPauseAfterCommand = 330ms;
// How long a VPP install is awaited with the bar moving; the store wait below runs on its own
// thread without a bar and waits six times longer.
constexpr auto kVppWait = 60s;
constexpr auto kStoreWait = 360s;
constexpr Clock::Duration kWaitStep = 1s;
// Pause after opening the store URL, before the install state is posted.
constexpr Clock::Duration kPauseAfterStore = 1s;
// Text searched for in the policy command's reply; when it is found, the policy is reported as
// failed.
constexpr char kNoPolicies[] = "No policies were found for the ID";

// When there is no "request-data" member, a static empty object is returned, so the reference
// stays valid and every member read on it finds nothing.
const Json& requestData(const Json& body) {
  static const Json none = Json::object();
  const Json* data = json::objectMember(body, "request-data");
  return data != nullptr ? *data : none;
}

// A missing member gives empty text; for example, a missing "username" puts "" into the policy
// command.
std::string textMember(const Json& data, const char* key) { return json::stringMember(data, key).value_or(""); }

// A flag as the portal sends it: a JSON boolean, a number, or text such as "true" or "1".
bool flagMember(const Json& data, const char* key) {
  auto it = data.find(key);
  if (it == data.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  // Any non-zero number counts as true, 0.5 included.
  if (it->is_number()) return it->get<double>() != 0;
  if (!it->is_string()) return false;
  const auto& text = it->get_ref<const std::string&>();
  // Leading spaces and plus signs are skipped, and only the first remaining character decides: "
  // +yes" and "10" are true, while "no", "0", "-1" and "" are false.
  auto c = std::find_if(text.begin(), text.end(), [](unsigned char ch) { return !std::isspace(ch) && ch != '+'; });
  if (c == text.end()) return false;
  return *c == 'Y' || *c == 'y' || *c == 'T' || *c == 't' || (*c >= '1' && *c <= '9');
}

// The policy id as the Jamf tool's argument: a whole number or a text of digits. Anything
// else could read as another of the tool's options.
std::optional<std::string> policyIdText(const Json& data) {
  auto it = data.find("policy_id");
  if (it == data.end()) return std::nullopt;
  // Unsigned integers are tried first, and a signed one counts only when it is not negative, so
  // both -3 and 3.5 give no id.
  if (it->is_number_unsigned()) return std::to_string(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return std::to_string(it->get<std::int64_t>());
  if (!it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  // Only ASCII digits pass: "42" and "042" are kept as they are, while "", " 42", "4 2" and "-42"
  // are refused.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return text;
}

std::string withLineBreaks(std::string text) {
  // Turns each two-character backslash-n sequence into a real line break; the next search starts
  // one past the inserted break.
  for (auto at = text.find("\\n"); at != std::string::npos; at = text.find("\\n", at + 1)) text.replace(at, 2, "\n");
  return text;
}

std::string replacedAll(std::string text, const std::string& what, const std::string& with) {
  // The search resumes after the inserted text, so a replacement that contains `what` is not
  // replaced again; every occurrence is replaced, not only a leading one.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

bool isHttpUrl(const std::string& url) {
  std::string lower(url.substr(0, 8));
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
}

// The bar's share of the ceiling after the time passed since `start`.
double filled(Clock::TimePoint start, const Clock& clock, std::chrono::seconds over) {
  // Elapsed seconds scaled to the ceiling: 30 s of a 60 s span gives 30 * 90 / 60 = 45, and any
  // time past the span stays at 90 until the caller sets 100.
  const double seconds = std::chrono::duration<double>(clock.now() - start).count();
  return std::clamp(seconds * kFillCeiling / static_cast<double>(over.count()), 0.0, kFillCeiling);
}

}  // namespace

JamfLaunches::JamfLaunches(Collaborators collaborators) : c_(std::move(collaborators)) {}

JamfLaunches::~JamfLaunches() { stop(); }

void JamfLaunches::stop() {
  // Requested first, so launches starting now return at once and neither runWithFiller nor
  // startStoreWait creates a new thread.
  quit_.request_stop();
  // Threads are moved out under the lock and stopped after it is released; they join when this
  // vector is destroyed, so the mutex stays free for a runWithFiller that is ending its filler.
  std::vector<std::jthread> threads;
  {
    std::lock_guard lock(threadsMutex_);
    threads.push_back(std::move(filler_));
    for (auto& wait : storeWaits_) threads.push_back(std::move(wait.thread));
    storeWaits_.clear();
  }
  for (auto& thread : threads) thread.request_stop();
  // Joined as they go out of scope.
}

// ---- main-queue work

void JamfLaunches::onMain(std::function<void(JamfLaunches&)> work) {
  // Only a weak pointer to self_ is captured, and self_ dies with this object, so work reaching
  // the main queue after destruction is dropped.
  c_.executor->executeInMainThread([weak = std::weak_ptr(self_), work = std::move(work)] {
    if (auto self = weak.lock()) work(**self);
  });
}

void JamfLaunches::setProgress(double value) {
  onMain([value](JamfLaunches& self) { self.c_.model->setProgressBarValue(value); });
}

void JamfLaunches::hideWindowWithDelay() {
  onMain([](JamfLaunches& self) { self.c_.window->hideWindowWithDelay(); });
}

void JamfLaunches::onJamfPolicySuccess(const std::string& message) {
  onMain([message](JamfLaunches& self) { self.c_.states->setJamfPolicySuccessMsg(message); });
}
void JamfLaunches::onJamfPolicyError() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfPolicyError(); });
}
void JamfLaunches::onJamfAppDeployError() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfError(); });
}
void JamfLaunches::onJamfAppLaunchError() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfLaunchError(); });
}
void JamfLaunches::onSetJamfInstallFromStore() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfInstallFromStore(); });
}
void JamfLaunches::onSetJamfInstallFromStoreNoAutoStart() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfInstallFromStoreNoAutoStart(); });
}
void JamfLaunches::onJamfDeploymentRequestedNoAutoStart() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfDeploymentRequestedNoAutoStart(); });
}
void JamfLaunches::onJamfUpdatingDeplotment() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfUpdatingDeployment(); });
}
void JamfLaunches::onJamfWaitingForAppInstalation() {
  onMain([](JamfLaunches& self) { self.c_.states->setJamfWaitingForInstallation(); });
}

// ---- shared steps

std::string JamfLaunches::getCharFromDictionary(const Json& dictionary) {
  // Indented by two spaces, with non-ASCII text kept as UTF-8 and invalid UTF-8 replaced rather
  // than thrown, so a bad byte in a user name does not abort the launch.
  return dictionary.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool JamfLaunches::jamfIsUsable() {
  // Usable when a non-empty cached versioning response exists or Jamf is installed. Otherwise the
  // cache is refreshed for the configured institution ("" when none is set, {} stored when the
  // fetch gives nothing), the deploy error is posted, and false is returned.
  const Json cached = c_.versioningResponse();
  if ((cached.is_object() && !cached.empty()) || c_.comService->isJamfInstalled()) return true;
  LV_LOG_INFO("Jamf is not installed and there is no cached versioning response.");
  auto utilities = c_.makeUtilities();
  const auto institutionId = utilities->readFromUserConfigurationFile(config::kInstitutionId);
  auto response = utilities->getVersioningResponseForInstitution(institutionId.value_or(""));
  c_.setVersioningResponse(response.value_or(Json::object()));
  onJamfAppDeployError();
  return false;
}

std::optional<std::string> JamfLaunches::applicationFor(const std::string& bundleId) const {
  const auto app = c_.comService->applicationForBundleIdentifier(bundleId);
  if (!app) return std::nullopt;
  // The system path of the app, or nullopt when no app has this bundle id.
  return c_.paths->systemPath(*app);
}

std::optional<bool> JamfLaunches::launchIfRegistered(const std::string& bundleId) {
  const auto app = applicationFor(bundleId);
  if (!app) return std::nullopt;
  LV_LOG_INFO("App {} with bundleID {} is registered on the device. Launch it.", *app, bundleId);
  // An installed app gives a value either way: true after the window is hidden, false after the
  // deploy error is posted.
  if (c_.comService->runApplication(*app)) {
    hideWindowWithDelay();
    return true;
  }
  LV_LOG_INFO("Error launching app {} with bundleID {}", *app, bundleId);
  onJamfAppDeployError();
  return false;
}

std::optional<std::string> JamfLaunches::runWithFiller(
    const Json& command, Filler filler, const char* started,
    const std::function<void(const std::optional<std::string>&)>& answered) {
  // Set before the thread starts, so the filler's loop does not see false and end at once.
  shouldIrun = true;
  {
    std::lock_guard lock(threadsMutex_);
    // No filler is started while quitting; filler_ then stays empty and endFiller skips the join.
    if (!quit_.stop_requested())
      filler_ = std::jthread([this, filler](std::stop_token stop) { fill(stop, filler); });
  }
  if (started != nullptr) LV_LOG_INFO("{}", started);
  // Clears the flag, takes the thread out under the lock and joins it outside the lock, so the
  // lock stays free while the filler finishes its last step.
  auto endFiller = [this] {
    shouldIrun = false;
    std::jthread finished;
    {
      std::lock_guard lock(threadsMutex_);
      finished = std::move(filler_);
    }
    // Joined here, so that no value of the filler's lands after the full bar.
    finished.request_stop();
    if (finished.joinable()) finished.join();
  };
  std::optional<std::string> reply;
  try {
    std::int64_t retval = 0;
    // Quitting breaks the wait off: a policy can run for minutes, and the helper finishes it.
    if (c_.helper != nullptr)
      reply = c_.helper->sendSudoCommand(getCharFromDictionary(command), retval, quit_.get_token());
  } catch (...) {
    // The filler is stopped and joined before the exception leaves, so no thread keeps writing to
    // the bar.
    endFiller();
    throw;
  }
  // The answer is handed on while the filler may still be moving the bar; once quitting, nothing
  // is handed on.
  if (!quit_.stop_requested()) answered(reply);
  endFiller();
  // When quitting, the reply is dropped and the bar is not filled.
  if (quit_.stop_requested()) return std::nullopt;
  setProgress(100);
  c_.clock->sleepFor(kPauseAfterCommand);
  return reply;
}

// ---- progress fillers

void JamfLaunches::fillProgressBarPolicy(std::stop_token stop) { fill(stop, Filler::Policy); }

void JamfLaunches::fillProgressBarJamfRecon(std::stop_token stop) { fill(stop, Filler::Recon); }

void JamfLaunches::fill(std::stop_token stop, Filler filler) {
  const auto start = c_.clock->now();
  // Ends when the command finishes (shouldIrun becomes false), after 60 s, or when stopped; after
  // 15 s, for example, the bar reads 15 * 90 / 60 = 22.5.
  while (shouldIrun && c_.clock->now() - start < kFillTime) {
    setProgress(filled(start, *c_.clock, kFillTime));
    if (!c_.clock->sleepFor(kFillStep, stop)) return;
  }
  // Still running after the full 60 s: only a policy gets the timeout note, while a recon just
  // leaves the bar at 90.
  if (filler == Filler::Policy && shouldIrun) {
    onMain([](JamfLaunches& self) {
      self.c_.model->setAdditionalInformationValue(
          self.c_.states->localizedText("Additional state message - policy timeout"));
    });
  }
}

// ---- policy

void JamfLaunches::jamfPolicyLaunch(const Json& body) {
  // After stop(), a launch does nothing and posts no state.
  if (quit_.stop_requested()) return;
  try {
    // jamfIsUsable has already posted the error when it returns false.
    if (!jamfIsUsable()) return;
    const Json& data = requestData(body);
    const auto policyId = policyIdText(data);
    const std::string userName = textMember(data, "username");
    const bool showSuccess = flagMember(data, "show_success");
    const std::string successMessage = withLineBreaks(textMember(data, "success_msg"));
    LV_LOG_INFO("JAMF policy success message: {}", successMessage);
    // A missing or malformed id never reaches the helper; the raw portal value is logged instead.
    if (!policyId) {
      LV_LOG_ERROR("The Jamf policy id is neither a number nor a text of digits: {}",
                   data.contains("policy_id") ? data["policy_id"].dump() : "(null)");
      onJamfPolicyError();
      return;
    }
    // For example, policy_id 42 and username "user1" give
    // {"command":"jamf_policy","policyID":"42","userName":"user1"}.
    const Json command = {{"command", "jamf_policy"}, {"policyID", *policyId}, {"userName", userName}};
    LV_LOG_INFO("Launching JAMF policy: {}", getCharFromDictionary(command));
    const auto reply = runWithFiller(command, Filler::Policy, nullptr, [](const std::optional<std::string>& answer) {
      LV_LOG_INFO("Jamf policy returns: {}", answer.value_or("(null)"));
    });
    // A quit during the command leaves the window as it is.
    if (quit_.stop_requested()) return;
    if (!reply || reply->empty()) {
      // No answer, or a tool that printed nothing: the policy did not run.
      LV_LOG_ERROR("The Jamf policy did not run: the helper gave no output of the Jamf tool.");
      onJamfPolicyError();
    } else if (reply->find(kNoPolicies) != std::string::npos) {
      onJamfPolicyError();
    } else if (showSuccess) {
      onJamfPolicySuccess(successMessage);
    } else {
      hideWindowWithDelay();
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while launching the Jamf policy. Reason: {} Trace: {}", e.what(), stackTrace());
    onJamfPolicyError();
  }
}

// ---- App Store apps with volume licences

void JamfLaunches::jamfVPPEnabledLaunch(const Json& body) {
  if (quit_.stop_requested()) return;
  try {
    if (!jamfIsUsable()) return;
    const Json& data = requestData(body);
    // The two parts are joined as they come, and the URL check below runs on the result.
    const std::string url = textMember(data, "base_url") + textMember(data, "launch_uri");
    const std::string bundleId = textMember(data, "bundle_id");
    const bool waitForInstallation = flagMember(data, "wait_for_installation");
    LV_LOG_INFO("user level mdm required: {}", flagMember(data, "user_level_mdm_required") ? 1 : 0);
    LV_LOG_INFO("wait for installation: {}", waitForInstallation ? 1 : 0);
    // The optional tests true whenever the app is installed, so a failed start also ends here with
    // its error already posted. Only a missing app goes on to request a deployment.
    if (launchIfRegistered(bundleId)) return;

    // Posted before the URL is checked, so a bad URL replaces this state with the deploy error.
    onMain([](JamfLaunches& self) { self.c_.states->setJamfDeploymentRequested(); });
    if (!isHttpUrl(url)) {
      LV_LOG_ERROR("The jamf launch url is not an http(s) URL: {}", url);
      onJamfAppDeployError();
      return;
    }
    HttpRequest request;
    request.url = url;
    long status = 0;
    std::optional<std::string> error;
    const auto answer = c_.makeUtilities()->fetchDataWithRequest(request, error, &status);
    // Any status but 200 fails, including 0 when the fetch set no status.
    if (status != 200) {
      LV_LOG_ERROR("jamf launch url status code: {}", status);
      onJamfAppDeployError();
      return;
    }
    LV_LOG_INFO("Received jamf launch server response: {}", answer.value_or(""));
    // Parsed without exceptions: an empty or malformed answer comes back as discarded.
    const Json reply = Json::parse(answer.value_or(""), nullptr, false);
    if (reply.is_discarded()) {
      LV_LOG_ERROR("Failed to parse server response while sending jamf request data.");
      onJamfAppDeployError();
      return;
    }
    const Json* launch = json::objectMember(reply, "jamf-launch-response");
    const Json* responseData = launch ? json::objectMember(*launch, "response-data") : nullptr;
    const auto result = launch ? json::stringMember(*launch, "result") : std::nullopt;
    // A failure whose numeric code is 4 counts as already scoped and continues like a success. A
    // code given as text, or any other result, ends in the deploy error.
    const bool alreadyScoped = result == "failure" && responseData != nullptr && responseData->contains("code") &&
                               (*responseData)["code"].is_number() && (*responseData)["code"] == 4;
    if (alreadyScoped) {
      LV_LOG_INFO("Server response on jamf request data: Already scoped");
    } else if (result != "success") {
      onJamfAppDeployError();
      return;
    }

    onJamfUpdatingDeplotment();
    // The recon reply is only logged, and the launch goes on whatever it returns.
    runWithFiller(Json{{"command", "jamf_recon"}}, Filler::Recon, "Starting jamf recon...",
                  [](const std::optional<std::string>& answer) {
                    LV_LOG_INFO("Jamf recon executed. Returning: {}", answer.value_or("(null)"));
                  });
    if (quit_.stop_requested()) return;
    // Without waiting, the user is told the deployment was requested and the app is not started.
    if (!waitForInstallation) {
      onJamfDeploymentRequestedNoAutoStart();
      return;
    }

    onJamfWaitingForAppInstalation();
    const auto start = c_.clock->now();
    // Polls once a second for up to 60 s while the bar tracks the elapsed time; at 20 s, for
    // example, it shows 30.
    for (;;) {
      const auto app = applicationFor(bundleId);
      // The timeout is checked before the lookup's result is used, so an app that appears after 60
      // s is not started.
      if (c_.clock->now() - start > kVppWait) {
        LV_LOG_ERROR("Error launching app: {}", bundleId);
        onJamfAppLaunchError();
        return;
      }
      setProgress(filled(start, *c_.clock, kVppWait));
      // An app that is found but fails to start is tried again on the next poll, until the
      // timeout.
      if (app) {
        setProgress(100);
        if (c_.comService->runApplication(*app)) {
          LV_LOG_INFO("Successfully launched app: {} ", bundleId);
          hideWindowWithDelay();
          return;
        }
      }
      // Quitting ends the wait without posting a state.
      if (!c_.clock->sleepFor(kWaitStep, quit_.get_token())) return;
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while launching the Jamf VPP app. Reason: {} Trace: {}", e.what(), stackTrace());
    onJamfAppDeployError();
  }
}

// ---- App Store apps without volume licences

bool JamfLaunches::openStoreUrl(const std::string& url) {
  // Without a workspace, or when it cannot open the URL, only an error is logged; callers go on
  // regardless.
  if (c_.workspace && c_.workspace->openURL(url)) return true;
  LV_LOG_ERROR("The URL could not be opened: {}", url);
  return false;
}

void JamfLaunches::jamfNonVPPLaunch(const Json& body) {
  // Unlike the policy and VPP launches, no Jamf check runs here.
  if (quit_.stop_requested()) return;
  try {
    const Json& data = requestData(body);
    const std::string url = textMember(data, "resource_url");
    const std::string bundleId = textMember(data, "bundle_id");
    const bool waitForInstallation = flagMember(data, "wait_for_installation");
    if (launchIfRegistered(bundleId)) return;

    LV_LOG_INFO("Non VPP launch, wait for installation: {}", waitForInstallation ? 1 : 0);
    const std::string storeUrl = replacedAll(url, "https://", "macappstore://");
    LV_LOG_INFO("Jamf is launching app store: {}", storeUrl);
    openStoreUrl(storeUrl);
    c_.clock->sleepFor(kPauseAfterStore);
    // With waiting, the install state is shown and the wait moves to its own thread, so this queue
    // is released at once.
    if (waitForInstallation) {
      onSetJamfInstallFromStore();
      startStoreWait(bundleId);
    } else {
      onSetJamfInstallFromStoreNoAutoStart();
    }
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while launching the Jamf store app. Reason: {} Trace: {}", e.what(), stackTrace());
    onJamfAppDeployError();
  }
}

void JamfLaunches::startStoreWait(const std::string& bundleId) {
  // The quit check and the push share the lock with stop(), so no wait thread is added after
  // stop() has taken the list.
  std::lock_guard lock(threadsMutex_);
  if (quit_.stop_requested()) return;
  // Waits that have ended are joined here, so they do not pile up over a long run.
  std::erase_if(storeWaits_, [](const StoreWait& wait) { return wait.done->load(); });
  // Shared by the record and the thread, so the flag stays valid whichever of them ends first.
  auto done = std::make_shared<std::atomic<bool>>(false);
  storeWaits_.push_back({done, std::jthread([this, bundleId, done](std::stop_token stop) {
                           launchIfAndWhenInstalled(bundleId, stop);
                           *done = true;
                         })});
}

void JamfLaunches::launchIfAndWhenInstalled(const std::string& bundleId, std::stop_token stop) {
  try {
    const auto start = c_.clock->now();
    for (;;) {
      const auto app = applicationFor(bundleId);
      // Six-minute limit; at timeout the window hides without an error state.
      if (c_.clock->now() - start > kStoreWait) {
        LV_LOG_ERROR("Error launching app: {}", bundleId);
        hideWindowWithDelay();
        return;
      }
      // An app that is found but fails to start is tried again each second.
      if (app && c_.comService->runApplication(*app)) {
        LV_LOG_INFO("Successfully launched app: {} ", bundleId);
        hideWindowWithDelay();
        return;
      }
      if (!c_.clock->sleepFor(kWaitStep, stop)) return;
    }
  } catch (const std::exception& e) {
    // Only logged: no state is posted from this thread.
    LV_LOG_ERROR("Exception caught while waiting for the store app. Reason: {} Trace: {}", e.what(), stackTrace());
  }
}

// ---- e-books

void JamfLaunches::jamfEbookLaunch(const Json& body) {
  if (quit_.stop_requested()) return;
  try {
    const Json& data = requestData(body);
    const std::string url = textMember(data, "resource_url");
    const std::string type = textMember(data, "resource_type");
    LV_LOG_INFO("Jamf is launching ebook of type={}", type);
    // Only the "store" type opens a URL; any other type, empty included, is downloaded through the
    // data request service.
    if (type == "store") {
      const std::string storeUrl = replacedAll(url, "https://", "itms-bookss://");
      LV_LOG_INFO("Jamf is launching ebook from the store: {}", storeUrl);
      openStoreUrl(storeUrl);
      hideWindowWithDelay();
      return;
    }
    // The processed state is posted before the download starts; what happens next is left to the
    // data request service.
    onMain([](JamfLaunches& self) { self.c_.states->setLaunchingRequestProcessedState(); });
    c_.dataRequestService->downloadEbookFromUrl(url);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while launching the Jamf ebook. Reason: {} Trace: {}", e.what(), stackTrace());
    onJamfAppDeployError();
  }
}

}  // namespace lv
