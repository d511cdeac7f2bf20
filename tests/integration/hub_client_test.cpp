// The Hub half of Utilities against a real hubsim process, over HTTP and HTTPS.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/crypto/AesCrypto.h"
#include "core/crypto/Base64.h"
#include "core/net/HttpClient.h"
#include "core/helper/HelperClient.h"
#include "core/log/Log.h"
#include "core/config/Utilities.h"
#include "core/models/InstitutionModels.h"
#include "platform/PropertyList.h"
#include "support/HelperProcess.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

using nlohmann::json;
using test::Hubsim;

// Exercises the Hub-facing half of Utilities against a live hubsim process, once over plain HTTP
// and once over HTTPS, chosen by the test parameter. SetUp starts hubsim under a temporary root
// and sets the agent's environment variables. It then starts the real privileged helper behind
// RecordingHelperChannel and writes hubsim's address as the admin file's CentralApi, so every
// lookup ends at hubsim. Tests inject faults into hubsim's institution, version, keys, message and
// vpp routes. They then check what Utilities returns, the exact log lines LogCapture collects,
// what lands in the admin plist and the key cache, and which requests reached hubsim or the
// helper. The tests use kInstitution without registering it in hubsim first.
constexpr const char* kInstitution = "demo-university";

// Collects every log line written while it lives.
class LogCapture {
 public:
  // Keeps the active logger so the destructor can put it back, and installs one that writes only
  // the bare message ("%v") at trace level into out_, so has() can match exact message text with
  // no timestamp or level prefix.
  LogCapture() : previous_(log::logger()) {
    auto logger = std::make_shared<spdlog::logger>("capture", std::make_shared<spdlog::sinks::ostream_sink_mt>(out_));
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%v");
    log::setLogger(logger);
  }
  // Restoring here bounds the capture to the object's scope; tests that loop make a new LogCapture
  // per case, so lines logged by an earlier case cannot satisfy a later has().
  ~LogCapture() { log::setLogger(previous_); }
  // A plain substring search, so a log line counts as found when it merely starts with the
  // expected text, as with the "Error:" lines that end in transport detail.
  bool has(const std::string& text) const { return out_.str().find(text) != std::string::npos; }
  std::string text() const { return out_.str(); }

 private:
  // The sink writes into this stream, so the capture logger must stop being the active logger
  // before the stream is destroyed; the destructor body swaps it out before members go.
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// The real privileged helper on a temporary socket under the test's root, reached through
// the agent's client; every request is recorded on its way.
class RecordingHelperChannel final : public HelperChannel {
 public:
  // process_ is declared before client_ and is built first, so the helper's socket exists by the
  // time the constructor body connects the client to it.
  RecordingHelperChannel(const test::TempRoot& root, std::map<std::string, std::string> environment)
      : process_(root, std::move(environment)) {
    client_.createConnection(process_.socket().string(), process_.servedRoot());
  }

  // Records the raw request before forwarding, so requests that the helper fails or refuses are
  // still counted; retval is filled by the forwarded call.
  std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval) override {
    requests.push_back(request);
    return client_.sendSudoCommand(request, retval);
  }

  // Parses each recorded request with exceptions off, so a request that is not JSON becomes a
  // non-object and is skipped; only the "command" member is compared.
  std::size_t count(const std::string& command) const {
    std::size_t n = 0;
    for (const auto& r : requests) {
      json doc = json::parse(r, nullptr, false);
      if (doc.is_object() && doc.value("command", "") == command) ++n;
    }
    return n;
  }
  // Public so tests can clear it between cases and inspect the last request sent.
  std::vector<std::string> requests;

 private:
  test::HelperProcess process_;
  Jobblessamanager client_;
};

// Binds a TCP socket to loopback with port zero, so the kernel picks a free port, reads that port
// back with getsockname and closes the socket, leaving a loopback port with no listener for the
// refused-connection cases.
int closedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// The bool parameter is true for the HTTPS run.
class HubClientTest : public ::testing::TestWithParam<bool> {
 protected:
  // hubsim starts first because its URL and CA file feed the environment, the helper and the admin
  // file set up below.
  void SetUp() override {
    sim_ = std::make_unique<Hubsim>(root_.path() / "hubsim", https());
    // The environment is process-wide, so the HTTP run unsets the CA file explicitly rather than
    // inherit one from an earlier HTTPS test.
    if (https()) ::setenv("LUMIVANE_EXTRA_CA_FILE", sim_->caFile().c_str(), 1);
    else ::unsetenv("LUMIVANE_EXTRA_CA_FILE");
    ::setenv("LUMIVANE_DEFAULTS_TOOL", test::builtProgram("tools/standins/defaults").c_str(), 1);
    ::unsetenv("LUMIVANE_CENTRAL_API_URL");
    // Creates the user and system Preferences directories inside the temporary root, where the
    // configuration and key-cache files of these tests live.
    std::filesystem::create_directories(root_ / "/Users/tester/Library/Preferences");
    std::filesystem::create_directories(root_ / "/Library/Preferences");
    // The fixed console user "tester" matches the user Preferences directory created above.
    paths_ = std::make_shared<Paths>(root_.path(), std::make_shared<FixedConsoleUser>("tester"));
    // The helper's own lookups reach hubsim through the admin file's "CentralApi", or through
    // this built-in default when the file has none.
    helper_ = std::make_unique<RecordingHelperChannel>(
        root_, std::map<std::string, std::string>{{"LUMIVANE_CENTRAL_API_URL", sim_->url() + "/"}});
    // Utilities keeps a raw pointer to the helper; utilities_ is declared after helper_, so it is
    // destroyed first and never outlives the channel.
    utilities_ = std::make_unique<Utilities>(paths_, helper_.get());
    // The stored CentralApi ends in "/", which is why the keys URL in a later test begins with a
    // doubled slash.
    ASSERT_TRUE(utilities_->writeToAdminConfigurationFile("environment", "CentralApi", sim_->url() + "/"));
  }
  // Only the CA variable is cleared here; tests that set LUMIVANE_CENTRAL_API_URL unset it
  // themselves.
  void TearDown() override { ::unsetenv("LUMIVANE_EXTRA_CA_FILE"); }

  bool https() const { return GetParam(); }
  // Reads hubsim's current record each call, so after "move-hub" it returns the new hub URL, not
  // the one the agent may have stored.
  std::string hubUrl(const std::string& id = kInstitution) const {
    return sim_->institution(id)["hub-url"].get<std::string>();
  }
  // Returns nothing when the admin plist cannot be read or its "environment" section lacks the
  // key; otherwise the value must be a string.
  std::optional<std::string> admin(const std::string& key) const {
    auto file = plist::readFile(utilities_->adminConfigurationFilePath());
    if (!file || !(*file)["environment"].contains(key)) return std::nullopt;
    return (*file)["environment"][key].get<std::string>();
  }
  // Prepares the admin file as an administrator would (any value, not only the addresses the
  // agent itself stores).
  void setAdmin(const std::string& key, const std::string& value) {
    // A missing or unreadable file starts as an empty object, and the whole document is rewritten
    // atomically with the one key set.
    auto file = plist::readFile(utilities_->adminConfigurationFilePath()).value_or(json::object());
    file["environment"][key] = value;
    ASSERT_TRUE(plist::writeFileAtomically(utilities_->adminConfigurationFilePath(), file));
  }

  test::TempRoot root_;
  std::unique_ptr<Hubsim> sim_;
  std::shared_ptr<Paths> paths_;
  std::unique_ptr<RecordingHelperChannel> helper_;
  std::unique_ptr<Utilities> utilities_;
};

// The name generator gives each instance an "http" or "https" suffix instead of a bare index.
INSTANTIATE_TEST_SUITE_P(Transport, HubClientTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// ---- envelope and transport ----

TEST_P(HubClientTest, FormBodyEscapesPlusAndSlashAndKeepsEqualsSigns) {
  // An institution whose request encrypts to Base64 holding "+", "/" and ending in "==".
  std::string id, sealed;
  // Tries up to 5000 institution ids until one whose encrypted request, in Base64, holds '+' and
  // '/' and ends in "=="; if none does, the assertion below fails the test.
  for (int i = 0; i < 5000 && id.empty(); ++i) {
    models::JsonInstitutionInformationRequest request;
    request.institutionRequest.requestData.institutionId = "institution-" + std::to_string(i);
    auto text = AesCrypto::encryptToBase64(*request.toJsonBytes(), utilities_->seedPassword());
    if (text->find('+') != std::string::npos && text->find('/') != std::string::npos && text->ends_with("==")) {
      id = *request.institutionRequest.requestData.institutionId;
      sealed = *text;
    }
  }
  ASSERT_FALSE(id.empty());
  // Registers the chosen id in hubsim so the lookup gets a real answer to compare.
  sim_->cli({"init", "--institution", id});

  auto url = utilities_->fetchBaseUrlFromCentralApiAndSave(id);

  EXPECT_EQ(url, hubUrl(id));  // hubsim decodes the form as a Hub does, '+' meaning a blank
  auto sent = sim_->requestsTo("institution").at(0);
  std::string expected = sealed;
  // Each loop searches again from the start, which ends because "%2B" and "%2F" hold neither '+'
  // nor '/'; for example "ab+c/d==" becomes "ab%2Bc%2Fd==", with the '=' padding left as it is.
  for (std::size_t p; (p = expected.find('+')) != std::string::npos;) expected.replace(p, 1, "%2B");
  for (std::size_t p; (p = expected.find('/')) != std::string::npos;) expected.replace(p, 1, "%2F");
  EXPECT_EQ(sent["body"], "message=" + expected);
  EXPECT_EQ(sent["method"], "POST");
  EXPECT_EQ(sent["headers"]["Content-Type"], "application/x-www-form-urlencoded");
}

TEST_P(HubClientTest, StatusCodeIsAvailableAndDoesNotHideTheBody) {
  // hubsim answers 503 on this route but still sends its normal success body, so the test can see
  // that the status and the body both come back.
  sim_->fault("vpp", {"status=503"});
  HttpRequest request;
  request.url = sim_->url() + "/jamf/launch/com.example.app";
  std::optional<std::string> error;
  long status = 0;

  // The status is an optional out-parameter; the error text is set for a non-2xx status even
  // though the body is returned.
  auto body = utilities_->fetchDataWithRequest(request, error, &status);

  EXPECT_EQ(error, "The server answered with HTTP status 503");
  EXPECT_EQ(status, 503);
  EXPECT_EQ(json::parse(body.value())["jamf-launch-response"]["result"], "success");
}

// Covers three failures: nothing listening on the port, hubsim dropping the connection, and a
// non-HTTP scheme. Each must give no body and set the error.
TEST_P(HubClientTest, TransportFailuresSetTheError) {
  struct Case {
    const char* name;
    std::string url;
  };
  const int port = closedPort();
  // The drop fault is on the route that serves the launch path used by the second case.
  sim_->fault("vpp", {"drop=true"});
  std::vector<Case> cases = {
      {"refused", std::string(https() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) + "/"},
      {"connection closed before the body", sim_->url() + "/jamf/launch/x"},
      {"scheme other than http(s)", "file:///etc/passwd"},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    std::optional<std::string> error;
    EXPECT_FALSE(utilities_->fetchDataWithRequest(request, error)) << c.name;
    EXPECT_TRUE(error) << c.name;
  }
}

// Only meaningful over HTTPS; clearing the extra CA after SetUp leaves hubsim's certificate
// untrusted.
TEST_P(HubClientTest, UntrustedCertificateIsRefused) {
  if (!https()) GTEST_SKIP() << "HTTPS only";
  ::unsetenv("LUMIVANE_EXTRA_CA_FILE");
  HttpRequest request;
  request.url = sim_->url() + "/jamf/launch/x";
  std::optional<std::string> error;

  EXPECT_FALSE(utilities_->fetchDataWithRequest(request, error));
  ASSERT_TRUE(error);
  // hubsim recorded no request, so the refusal happened during the TLS handshake, before any HTTP
  // request was sent.
  EXPECT_TRUE(sim_->requests().empty());
}

// ---- institution lookup ----

TEST_P(HubClientTest, LookupStoresTheHubBaseUrl) {
  // The lookup posts the encrypted institution request to the central API and writes the hub URL
  // it gets back as the admin file's BaseUrl.
  auto url = utilities_->fetchBaseUrlFromCentralApiAndSave(kInstitution);

  ASSERT_EQ(url, hubUrl());
  EXPECT_EQ(admin("BaseUrl"), url);
  auto sent = sim_->requestsTo("institution").at(0);
  EXPECT_EQ(sent["path"], "/institutions/get-details");
  EXPECT_EQ(sent["decrypted"], json::parse(R"({"institution-request":{"action":"get-details",
                                               "request-data":{"institution-id":"demo-university"}}})"));
}

// A stored CentralApi of "(null)" counts as absent: the lookup falls back to the built-in URL and
// writes that URL back into the admin file.
TEST_P(HubClientTest, NullCentralApiIsReplacedByTheBuiltInUrlAndStored) {
  // The built-in URL is a build setting; the environment points it at hubsim here.
  ::setenv("LUMIVANE_CENTRAL_API_URL", (sim_->url() + "/").c_str(), 1);
  setAdmin("CentralApi", "(null)");

  auto url = utilities_->fetchBaseUrlFromCentralApiAndSave(kInstitution);

  EXPECT_EQ(url, hubUrl());
  EXPECT_EQ(admin("CentralApi"), sim_->url() + "/");
  ::unsetenv("LUMIVANE_CENTRAL_API_URL");
}

// Each case breaks the institution reply one way, and the lookup must return nothing, log the
// matching line and leave the seeded BaseUrl alone.
TEST_P(HubClientTest, BadInstitutionRepliesGiveNothingAndKeepTheStoredBaseUrl) {
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    const char* logLine;
  };
  const std::vector<Case> cases = {
      {"null lumivane-url", {"lumivane-url=null"}, "After deserializing success response base URL value is: (null)"},
      {"lumivane-url a number", {"lumivane-url=5"}, "After deserializing success response base URL value is: (null)"},
      {"failure", {"result=failure", "code=12", "message=closed"}, "Server returned failure response. Code: 12 Message: closed"},
      {"result missing", {"result=null"}, "Server returned failure response."},
      {"empty dictionary", {"body={}"}, "Server upgrade response doesn't contain valid data."},
      {"not JSON", {"body=<html>busy</html>"}, "Server upgrade response doesn't contain valid data."},
      {"response-data a number", {"response-data=7"}, "Server upgrade response doesn't contain valid data."},
      {"response-data not Base64", {"response-data=\"%%%\""}, "Failed to decrypt lumivane URL."},
      {"plaintext not JSON", {"plaintext=hello"}, "After deserializing success response base URL value is: (null)"},
      {"connection dropped", {"drop=true"}, "Failed to get institution information response from the central API. Error:"},
  };
  // Seeded once; every case must leave this value in place.
  setAdmin("BaseUrl", "https://hub.example.edu");
  for (const auto& c : cases) {
    // Faults accumulate in hubsim, so each case clears the previous case's faults before adding
    // its own.
    sim_->clearFaults();
    sim_->fault("institution", c.fault);
    LogCapture log;

    EXPECT_FALSE(utilities_->fetchBaseUrlFromCentralApiAndSave(kInstitution)) << c.name;

    EXPECT_TRUE(log.has(c.logLine)) << c.name << "\n" << log.text();
    EXPECT_EQ(admin("BaseUrl"), "https://hub.example.edu") << c.name;
  }
}

// An error page is no answer, even when its body is a valid success envelope.
TEST_P(HubClientTest, StatusFiveHundredWithAValidBodyIsAFailure) {
  // Both routes answer 500 with their normal success body; an error status alone must make both
  // lookups fail and be logged with the status text.
  sim_->fault("institution", {"status=500"});
  sim_->fault("version", {"status=500"});
  LogCapture log;

  EXPECT_FALSE(utilities_->fetchBaseUrlFromCentralApiAndSave(kInstitution));
  EXPECT_FALSE(utilities_->getVersioningData(hubUrl(), kInstitution));
  EXPECT_TRUE(log.has("Failed to get institution information response from the central API. Error: The server "
                      "answered with HTTP status 500"))
      << log.text();
  EXPECT_TRUE(log.has("Failed to get versioning response from the central API. Error: The server answered with "
                      "HTTP status 500"))
      << log.text();
}

TEST_P(HubClientTest, PrivilegedLookupGoesThroughTheHelper) {
  // With the privileged flag the lookup is sent to the helper as a base_url command carrying only
  // the institution id, and the helper's answer is returned.
  EXPECT_EQ(utilities_->getBaseUrlFromCentralApi(kInstitution, true), hubUrl());
  EXPECT_EQ(helper_->count("base_url"), 1u);
  EXPECT_EQ(json::parse(helper_->requests.back()),
            json::parse(R"({"command":"base_url","institution-id":"demo-university"})"));

  // Shares paths_ but has no helper, so the privileged lookup has nowhere to go and gives nothing.
  Utilities withoutHelper(paths_, nullptr);
  EXPECT_FALSE(withoutHelper.getBaseUrlFromCentralApi(kInstitution, true));
}

// The helper stores what its lookup found, "" when it found nothing, but never creates the
// "environment" section of an admin file that lacks it.
TEST_P(HubClientTest, HelperStoresTheBaseUrlItLooksUp) {
  // reply is what getBaseUrlFromCentralApi returns, and stored is the BaseUrl expected in the file
  // afterwards.
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    bool withEnvironment;
    std::optional<std::string> reply;  // nothing: the helper answered ""
    std::optional<std::string> stored;  // nothing: no "BaseUrl" in the file
  };
  const Case cases[] = {
      {"found", {}, true, hubUrl(), hubUrl()},
      {"nothing found", {"lumivane-url=null"}, true, std::nullopt, ""},
      {"no environment section", {}, false, hubUrl(), std::nullopt},
  };
  for (const auto& c : cases) {
    sim_->clearFaults();
    if (!c.fault.empty()) sim_->fault("institution", c.fault);
    // Every case rewrites the admin file from scratch with a "behavior" section that must come
    // through the helper's write unchanged and, when wanted, an "environment" with a stale
    // BaseUrl.
    json file = {{"behavior", {{"ignore-wvd", 0}}}};
    if (c.withEnvironment) file["environment"] = {{"CentralApi", sim_->url() + "/"}, {"BaseUrl", "https://old.example"}};
    ASSERT_TRUE(plist::writeFileAtomically(utilities_->adminConfigurationFilePath(), file));

    EXPECT_EQ(utilities_->getBaseUrlFromCentralApi(kInstitution, true), c.reply) << c.name;

    // A null json when the file cannot be read, so contains() simply reports false.
    const json stored = plist::readFile(utilities_->adminConfigurationFilePath()).value_or(json());
    EXPECT_EQ(stored.contains("environment"), c.withEnvironment) << c.name << stored.dump();
    // Skipped for the case without an environment section, where no BaseUrl may be written at all.
    if (c.stored) EXPECT_EQ(admin("BaseUrl"), c.stored) << c.name;
    EXPECT_EQ(stored.value("behavior", json()), json({{"ignore-wvd", 0}})) << c.name;
  }
}

// ---- versioning ----

TEST_P(HubClientTest, VersioningRequestCarriesTheAgentVersion) {
  // The agent version from the user configuration is sent as currentVersionData.appManager.
  ASSERT_TRUE(utilities_->writeToUserConfigurationFile("Version", "1.4.2"));

  // The hub URL is passed with a trailing slash, yet the path hubsim records holds no doubled
  // slash.
  auto versioning = utilities_->getVersioningData(hubUrl() + "/", kInstitution);

  ASSERT_TRUE(versioning);
  EXPECT_EQ((*versioning)["app-manager-mac"]["minimum-version"], "1.0.0");
  auto sent = sim_->requestsTo("version").at(0);
  EXPECT_EQ(sent["path"], "/hub/demo-university/api/client/get-version-info");
  EXPECT_EQ(sent["decrypted"], json::parse(R"({"version-request":{"action":"get-version-info","request-data":{
      "institution-id":"demo-university","currentVersionData":{"appManager":"1.4.2"}}}})"));
}

// A failure result must end the call after logging the code and message, before any attempt to
// decrypt response-data.
TEST_P(HubClientTest, FailureResultEndsAtOnceWithoutDecrypting) {
  sim_->fault("version", {"result=failure", "code=7", "message=maintenance"});
  LogCapture log;

  EXPECT_FALSE(utilities_->getVersioningData(hubUrl(), kInstitution));

  EXPECT_TRUE(log.has("Server returned failure response for the versioning request. Code: 7 Message: maintenance"));
  EXPECT_FALSE(log.has("Decrypting response data"));
  EXPECT_FALSE(log.has("Data after decryption"));
}

// Each case breaks the versioning reply in its own way, and every one must yield nothing.
TEST_P(HubClientTest, BadVersioningRepliesGiveNothing) {
  const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
      {"empty dictionary", {"body={}"}},
      {"not JSON", {"body=Service Unavailable"}},
      {"result missing", {"result=null"}},
      {"result a number", {"result=1"}},
      {"version-response a list", {"body=[1]"}},
      {"response-data a dictionary on success", {"response-data={}"}},
      {"decrypts to a list", {"plaintext=[]"}},
      {"decrypts to an empty dictionary", {"plaintext={}"}},
  };
  for (const auto& [name, fault] : cases) {
    sim_->clearFaults();
    sim_->fault("version", fault);
    EXPECT_FALSE(utilities_->getVersioningData(hubUrl(), kInstitution)) << name;
  }
}

// Four cases cross the two callers, updater and helper, with two kinds of stale BaseUrl: a hub
// that has moved or a port with no listener. Each must refresh the URL exactly once and succeed.
TEST_P(HubClientTest, StaleStoredBaseUrlIsRefreshedOnce) {
  struct Case {
    const char* name;
    bool privileged;
    bool moved;  // else the stored URL names a port nobody listens on
  };
  for (const Case& c : {Case{"moved, updater", false, true}, Case{"moved, via helper", true, true},
                        Case{"dead port, updater", false, false}, Case{"dead port, via helper", true, false}}) {
    // Taken before the move, so in the moved cases this is the old hub URL.
    std::string stale = c.moved ? hubUrl() : std::string(https() ? "https" : "http") + "://127.0.0.1:" +
                                                 std::to_string(closedPort());
    setAdmin("BaseUrl", stale);
    if (c.moved) sim_->cli({"institution", "move-hub", kInstitution});
    // Clears hubsim's request log so the counts below cover only this call.
    sim_->cli({"requests", "--clear"});
    // Helper requests accumulate across cases, so the lookups made by this call are measured as a
    // difference.
    const auto helperLookups = helper_->count("base_url");

    auto versioning = c.privileged ? utilities_->getVersioningResponseForInstitution(kInstitution)
                                   : utilities_->getVersioningResponseForInstitutionForUpdater(kInstitution);

    ASSERT_TRUE(versioning) << c.name;
    EXPECT_TRUE(versioning->contains("vmware-view-mac")) << c.name;
    EXPECT_EQ(admin("BaseUrl"), hubUrl()) << c.name;
    EXPECT_NE(hubUrl(), stale) << c.name;
    EXPECT_EQ(sim_->requestsTo("institution").size(), 1u) << c.name;
    // After a move the first versioning request still reaches hubsim at the old URL and is
    // counted, then the retry makes two. With a dead port the first attempt never reaches hubsim,
    // leaving one.
    EXPECT_EQ(sim_->requestsTo("version").size(), c.moved ? 2u : 1u) << c.name;
    // The helper path refreshes through one base_url command, while the updater path looks the URL
    // up itself.
    EXPECT_EQ(helper_->count("base_url") - helperLookups, c.privileged ? 1u : 0u) << c.name;
  }
}

// No BaseUrl is stored yet, so the call looks it up first. When versioning then fails, that fresh
// URL is not looked up a second time: one request per route and no refresh message.
TEST_P(HubClientTest, FreshlyLookedUpBaseUrlIsNotLookedUpAgain) {
  sim_->fault("version", {"result=failure"});
  LogCapture log;

  EXPECT_FALSE(utilities_->getVersioningResponseForInstitutionForUpdater(kInstitution));

  EXPECT_EQ(sim_->requestsTo("institution").size(), 1u);
  EXPECT_EQ(sim_->requestsTo("version").size(), 1u);
  EXPECT_TRUE(log.has("Failed to get versioning response from the Hub."));
  EXPECT_FALSE(log.has("Try refresing base URL value."));
}

// The stored URL goes stale after the move, and the refresh lookup finds no URL, so the call gives
// up after the first versioning request.
TEST_P(HubClientTest, RefreshThatFindsNothingGivesNothing) {
  setAdmin("BaseUrl", hubUrl());
  sim_->cli({"institution", "move-hub", kInstitution});
  sim_->fault("institution", {"lumivane-url=null"});
  LogCapture log;

  EXPECT_FALSE(utilities_->getVersioningResponseForInstitutionForUpdater(kInstitution));

  EXPECT_TRUE(log.has("Refreshing the base URL failed."));
  EXPECT_EQ(sim_->requestsTo("version").size(), 1u);
}

// ---- update check ----

TEST_P(HubClientTest, UpdateIsRequiredOnlyBelowTheMinimumVersion) {
  // minimumMember holds the raw JSON for "minimum-version", so a non-string value such as a number
  // can be tested too.
  struct Case {
    std::optional<std::string> current;
    const char* minimumMember;  // JSON of "app-manager-mac"'s "minimum-version", or nullptr
    bool required;
  };
  // The cases pin the comparison down. "1.10" against "1.9" needs no update, so components compare
  // as numbers, not text. "1.0" against "1.0.0" does need one. A missing or numeric minimum never
  // requires one.
  const std::vector<Case> cases = {
      {"1.0.0", R"("1.0.0")", false}, {"0.9.9", R"("1.0.0")", true}, {"1.10", R"("1.9")", false},
      {"1.0", R"("1.0.0")", true},    {"2.0", nullptr, false},        {"2.0", "7", false},
  };
  ASSERT_TRUE(utilities_->writeToUserConfigurationFile("institution-id", kInstitution));
  for (const auto& c : cases) {
    json product = {{"download-urls", {{"x64", "{base}/files/LumivaneInstaller.pkg"}}}};
    if (c.minimumMember) product["minimum-version"] = json::parse(c.minimumMember);
    // Replaces hubsim's versioning data for the institution on every case.
    sim_->cli({"institution", "versioning", kInstitution, "--json", json{{"app-manager-mac", product}}.dump()});
    ASSERT_TRUE(utilities_->writeToUserConfigurationFile("Version", c.current));

    EXPECT_EQ(utilities_->checkIfUpdateIsRequired(), c.required)
        << c.current.value_or("-") << " vs " << (c.minimumMember ? c.minimumMember : "-");
  }
}

// With no institution-id in the user configuration nothing is sent at all; with versioning data
// lacking the "app-manager-mac" entry no update is required either.
TEST_P(HubClientTest, UpdateCheckWithoutInstitutionOrMacDataRequiresNothing) {
  EXPECT_FALSE(utilities_->checkIfUpdateIsRequired());
  EXPECT_TRUE(sim_->requests().empty());

  ASSERT_TRUE(utilities_->writeToUserConfigurationFile("institution-id", kInstitution));
  sim_->cli({"institution", "versioning", kInstitution, "--json", R"({"vmware-view-mac":{}})"});
  EXPECT_FALSE(utilities_->checkIfUpdateIsRequired());
}

// ---- signing keys from the central API ----

TEST_P(HubClientTest, CentralApiKeysAreCheckedByThumbprintAndKeyId) {
  // The id of the first key hubsim publishes for the institution.
  const std::string kid = sim_->institution(kInstitution)["keys"][0]["kid"];
  struct Case {
    const char* name;
    std::vector<std::string> fault;
    std::optional<std::string> kid;
    bool accepted;
  };
  // No key id and an empty one both skip the id check. A mismatched or missing thumbprint, a
  // missing crv or a non-text x rejects the document. An empty key list passes only when no id is
  // asked for.
  const std::vector<Case> cases = {
      {"no key id asked", {}, std::nullopt, true},
      {"matching key id", {}, kid, true},
      {"other key id published", {"kid=rotated-elsewhere"}, kid, false},
      {"empty key id skips the check", {"kid=rotated-elsewhere"}, "", true},
      {"bad thumbprint", {"thumbprint=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}, std::nullopt, false},
      {"thumbprint missing", {"remove=xt#S256"}, std::nullopt, false},
      {"crv missing", {"remove=crv"}, std::nullopt, false},
      {"x not text", {"keys=[{\"kid\":\"k\",\"crv\":\"Ed25519\",\"x\":5,\"xt#S256\":\"a\"}]"}, std::nullopt, false},
      {"no keys, no key id", {"keys=[]"}, std::nullopt, true},
      {"no keys, key id asked", {"keys=[]"}, kid, false},
      {"keys not a list", {"keys={}"}, std::nullopt, false},
      {"not JSON", {"body=<html/>"}, std::nullopt, false},
      {"empty dictionary", {"body={}"}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    sim_->clearFaults();
    if (c.fault.size() > 0) sim_->fault("keys", c.fault);

    auto keys = utilities_->fetchPublicKeyForInstitutionFromApi(kInstitution, c.kid);

    EXPECT_EQ(keys.has_value(), c.accepted) << c.name;
  }
}

// After rotation the new key is published first and the old one second. The first oldKid.size()
// characters of the command's output are taken as the new id.
TEST_P(HubClientTest, RotatedKeyIsFoundByItsNewKeyId) {
  const std::string oldKid = sim_->institution(kInstitution)["keys"][0]["kid"];
  const std::string newKid = sim_->cli({"institution", "rotate-key", kInstitution}).substr(0, oldKid.size());

  auto keys = utilities_->fetchPublicKeyForInstitutionFromApi(kInstitution, newKid);

  ASSERT_TRUE(keys);
  EXPECT_EQ((*keys)["keys"][0]["kid"], newKid);
  EXPECT_EQ((*keys)["keys"][1]["kid"], oldKid);
  // The old id is refused even though it is still published second, so only the first key's id is
  // compared.
  EXPECT_FALSE(utilities_->fetchPublicKeyForInstitutionFromApi(kInstitution, oldKid));
}

// The id with a space and a slash must be escaped as a single path segment, "%20" and "%2F".
TEST_P(HubClientTest, KeysUrlEscapesTheInstitutionIdAsOneSegment) {
  sim_->cli({"init", "--institution", "a b/c"});

  utilities_->fetchPublicKeyForInstitutionFromApi("a b/c", std::nullopt);
  utilities_->fetchPublicKeyForInstitutionFromApi(kInstitution, std::nullopt);

  auto sent = sim_->requests();  // hubsim has no route for the first: it is recorded all the same
  ASSERT_EQ(sent.size(), 2u);
  // The configured base ends in "/" and is used as it is.
  EXPECT_EQ(sent[0]["target"], "//clients/lumivane/a%20b%2Fc/signing/keys.json");
  EXPECT_EQ(sent[1]["target"], "//clients/lumivane/demo-university/signing/keys.json");
}

// ---- the signing-key cache ----

TEST_P(HubClientTest, ValidKeyCacheAnswersWithoutTheHelper) {
  // The cache is Base64 of the JSON document, keyed by institution, with a line break inserted
  // inside the Base64 text and another at its end.
  json doc = {{"institutions",
               {{kInstitution, {{"keys", {{{"kid", "cached"}, {"crv", "Ed25519"}, {"x", "eA=="}, {"xt#S256", "t"}}}}}}}}};
  std::string text = base64::encode(doc.dump(2));
  text.insert(10, "\n");  // line breaks in the file are ignored
  root_.write("/Library/Preferences/com.lv.keys.json", text + "\n");

  // An unforced call takes the cached key even though its id differs from the one passed, and
  // never contacts the helper.
  auto key = utilities_->getPublicKeyForInstitution(kInstitution, false, "some-other-kid");

  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["kid"], "cached");  // the caller compares key ids, not this path
  EXPECT_EQ(helper_->count("public_key"), 0u);
}

// A request is verified with the keys of the institution it names and no other: keys
// cached for one institution, or a cache from before keys were kept per institution,
// answer for nobody else, and fetching one institution's keys keeps the other's.
TEST_P(HubClientTest, CachedKeysAnswerOnlyForTheirOwnInstitution) {
  // A second institution, with its own key, whose entries must never answer for kInstitution.
  sim_->cli({"init", "--institution", "other-college"});
  const std::string ownKid = sim_->institution(kInstitution)["keys"][0]["kid"];
  const std::string otherKid = sim_->institution("other-college")["keys"][0]["kid"];
  ASSERT_NE(ownKid, otherKid);
  struct Case {
    const char* name;
    json cache;
  } cases[] = {
      {"another institution's entry",
       {{"institutions", {{"other-college", {{"keys", {{{"kid", otherKid}, {"x", "eA=="}}}}}}}}}},
      {"a cache without institutions", {{"keys", {{{"kid", otherKid}, {"x", "eA=="}}}}}},
  };
  // Neither cache holds an entry for kInstitution, so each call must fall back to exactly one
  // helper request and return kInstitution's own key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_.write("/Library/Preferences/com.lv.keys.json", base64::encode(c.cache.dump()));
    helper_->requests.clear();

    auto key = utilities_->getPublicKeyForInstitution(kInstitution, false, std::nullopt);

    ASSERT_TRUE(key);
    EXPECT_EQ((*key)["kid"], ownKid);
    EXPECT_EQ(helper_->count("public_key"), 1u);
  }
  // Both institutions now answer from the cache, each with its own key.
  ASSERT_TRUE(utilities_->getPublicKeyForInstitution("other-college", true, std::nullopt));
  // Cleared so the following calls prove that both answers now come from the cache.
  helper_->requests.clear();
  EXPECT_EQ((*utilities_->getPublicKeyForInstitution(kInstitution, false, std::nullopt))["kid"], ownKid);
  EXPECT_EQ((*utilities_->getPublicKeyForInstitution("other-college", false, std::nullopt))["kid"], otherKid);
  EXPECT_EQ(helper_->count("public_key"), 0u);
}

// Root fetches only over https once it is required (the helper on the real machine).
TEST_P(HubClientTest, HttpsOnlyRefusesPlainHttp) {
  // The requirement is a static switch, turned off again right after the call so later tests run
  // without it. Over HTTP the request is refused before anything reaches hubsim.
  HttpClient::requireHttps(true);
  auto key = utilities_->fetchPublicKeyForInstitutionFromApi(kInstitution, std::nullopt);
  HttpClient::requireHttps(false);
  EXPECT_EQ(key.has_value(), https());
  EXPECT_EQ(sim_->requests().empty(), !https());
}

// A cache that fails strict Base64 decoding makes the agent ask the helper to remove it, while
// decodable Base64 holding bad JSON does not. In every case the key still comes from one helper
// fetch, and a cache file exists afterwards.
TEST_P(HubClientTest, BrokenKeyCacheIsRemovedButInvalidJsonIsKept) {
  struct Case {
    const char* name;
    std::string contents;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"broken Base64", "not*base64", true},
      {"URL-safe alphabet", "eyJrZXlzIjpbXX0-_w==", true},
      {"valid Base64, invalid JSON", base64::encode("{\"keys\": ["), false},
  };
  const std::string kid = sim_->institution(kInstitution)["keys"][0]["kid"];
  for (const auto& c : cases) {
    const auto cache = root_.write("/Library/Preferences/com.lv.keys.json", c.contents);
    helper_->requests.clear();

    auto key = utilities_->getPublicKeyForInstitution(kInstitution, false, std::nullopt);

    ASSERT_TRUE(key) << c.name;
    EXPECT_EQ((*key)["kid"], kid) << c.name;
    EXPECT_EQ(helper_->count("public_key"), 1u) << c.name;
    const bool removeAsked = helper_->count("remove_key_cache") == 1;
    EXPECT_EQ(removeAsked, c.removed) << c.name;
    if (!c.removed) {
      // The helper rewrote it with the fetched document; the broken one was never removed.
      EXPECT_EQ(helper_->requests.size(), 1u) << c.name;
    }
    EXPECT_TRUE(std::filesystem::exists(cache)) << c.name;
  }
}

TEST_P(HubClientTest, ForcedKeyFetchAsksTheHelperWithTheKeyId) {
  const std::string kid = sim_->institution(kInstitution)["keys"][0]["kid"];
  // A cache holding only a key named "old", which a forced call must bypass.
  root_.write("/Library/Preferences/com.lv.keys.json", base64::encode(R"({"keys":[{"kid":"old"}]})"));

  // Forcing sends public_key to the helper with the institution and the key id, despite the
  // existing cache.
  auto key = utilities_->getPublicKeyForInstitution(kInstitution, true, kid);

  ASSERT_TRUE(key);
  EXPECT_EQ((*key)["kid"], kid);
  EXPECT_EQ(json::parse(helper_->requests.back()),
            (json{{"command", "public_key"}, {"institution-id", kInstitution}, {"kid", kid}}));
  // The helper's new cache is what the next unforced call reads.
  EXPECT_EQ((*utilities_->getPublicKeyForInstitution(kInstitution, false, std::nullopt))["kid"], kid);

  // The helper does not pass the key id on: whatever key the central API publishes first
  // comes back, and comparing the ids is the caller's part.
  sim_->fault("keys", {"kid=elsewhere"});
  // With a different first key published, the forced call still returns it.
  auto published = utilities_->getPublicKeyForInstitution(kInstitution, true, kid);
  ASSERT_TRUE(published);
  EXPECT_EQ((*published)["kid"], "elsewhere");
}

// The helper fetches the same document whatever key id it is asked for, caches the whole
// document and answers with its first key.
TEST_P(HubClientTest, HelperCachesTheWholeKeyDocumentForAnyKeyId) {
  sim_->cli({"institution", "rotate-key", kInstitution});
  const json published = sim_->institution(kInstitution)["keys"];
  ASSERT_EQ(published.size(), 2u);
  // Asks for the second published key, an unknown id and an empty id; every one is answered with
  // the first published key.
  for (const std::string kid : {published[1]["kid"].get<std::string>(), std::string("no-such-kid"), std::string()}) {
    // Removes the cache so each iteration checks the file the helper itself writes.
    std::filesystem::remove(utilities_->keyCacheFilePath());
    // Preset to a nonzero value, so reading zero afterwards shows the helper set it.
    std::int64_t retval = 7;
    auto reply = helper_->sendSudoCommand(
        json{{"command", "public_key"}, {"institution-id", kInstitution}, {"kid", kid}}.dump(), retval);

    ASSERT_TRUE(reply) << kid;
    EXPECT_EQ(retval, 0) << kid;
    EXPECT_EQ(json::parse(*reply)["kid"], published[0]["kid"]) << kid;
    std::string cached = root_.read("/Library/Preferences/com.lv.keys.json");
    // The helper stores strict Base64 of a document keyed by institution, holding every published
    // key in published order.
    auto document = base64::decodeStrict(cached);
    ASSERT_TRUE(document) << cached;
    const json keys = json::parse(*document)["institutions"][kInstitution]["keys"];
    ASSERT_EQ(keys.size(), 2u) << kid;
    EXPECT_EQ(keys[0]["kid"], published[0]["kid"]) << kid;
    EXPECT_EQ(keys[1]["kid"], published[1]["kid"]) << kid;
  }
}

// ---- queued messages ----

TEST_P(HubClientTest, QueuedMessageIsDownloaded) {
  // The command prints the queued message's id and request URL as JSON.
  auto queued = json::parse(sim_->cli({"queue", "application-launch", "--data", R"({"application-type":"protocol"})"}));

  auto message = utilities_->downloadMessage(
      {{"message-id", queued["message-id"]}, {"request-url", queued["request-url"]}});

  ASSERT_TRUE(message);
  // The downloaded message is still sealed and opens with the seed password.
  auto plain = AesCrypto::decryptFromBase64(*message, AesCrypto::seedPassword());
  ASSERT_TRUE(plain);
  EXPECT_EQ(json::parse(*plain)["client-action-request"]["action"], "application-launch");
  EXPECT_EQ(sim_->requestsTo("message").at(0)["decrypted"],
            (json{{"message-request", {{"action", "get-request-message"},
                                       {"request-data", {{"message-id", queued["message-id"]}}}}}}));
}

TEST_P(HubClientTest, BadMessageRequestsAndRepliesGiveNothing) {
  // These cases vary the request or fault the message route, and each must yield nothing.
  auto queued = json::parse(sim_->cli({"queue", "application-launch"}));
  const json good = {{"message-id", queued["message-id"]}, {"request-url", queued["request-url"]}};
  struct Case {
    const char* name;
    json request;
    std::vector<std::string> fault;
  };
  // The first three cases have a missing or non-text message id or no request URL and are refused
  // before any request; "unknown message" reaches hubsim.
  const std::vector<Case> cases = {
      {"no message id", {{"request-url", queued["request-url"]}}, {}},
      {"message id a number", {{"message-id", 5}, {"request-url", queued["request-url"]}}, {}},
      {"no request URL", {{"message-id", queued["message-id"]}}, {}},
      {"unknown message", {{"message-id", "nope"}, {"request-url", queued["request-url"]}}, {}},
      {"empty response-data, success", good, {"response-data={}"}},
      {"failure", good, {"result=failure"}},
      {"result missing", good, {"result=null"}},
      {"client-message empty", good, {"response-data={\"client-message\":\"\"}"}},
      {"not JSON", good, {"body=oops"}},
      {"a valid message on an error page", good, {"status=502"}},
  };
  for (const auto& c : cases) {
    sim_->clearFaults();
    // Only the cases with a fault touch hubsim's message route; the others keep its normal reply.
    if (c.fault.size() > 0) sim_->fault("message", c.fault);
    EXPECT_FALSE(utilities_->downloadMessage(c.request)) << c.name;
  }
  // The three refused locally never reached the Hub.
  EXPECT_EQ(sim_->requestsTo("message").size(), cases.size() - 3);
}

}  // namespace
}  // namespace lv
