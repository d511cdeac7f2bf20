/*
 * Runs ValidationService end to end against a temporary root holding Linux machine files and a
 * property-list admin file. Fakes stand in for the network and process facts, the privileged
 * helper, the process runner, the remote-desktop probe and the delegate. Each validate() call
 * builds fresh Paths, a hardware Singleton and a service, runs one validateSessionForRequest, and
 * returns the delegate holding whichever of the success or error answers arrived. Tests change
 * files, facts_, helper_ answers or probe_ before each call, and SetUp lays down the baseline
 * machine and pins the clock.
 */
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "agent/validation/ValidationService.h"
#include "core/helper/RootOperations.h"
#include "platform/PropertyList.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "platform/linux/LinuxMachineFacts.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using lv::InterfaceAddress;
using lv::test::TempRoot;

// Real Linux facts read under the fixture root, with the network and the process pinned.
class FixtureFacts : public lv::LinuxMachineFacts {
 public:
  using LinuxMachineFacts::LinuxMachineFacts;
  // Defaults to an empty list, which differs from nullopt, the "list unavailable" case. Both yield
  // an empty local address.
  std::optional<std::vector<InterfaceAddress>> addresses = std::vector<InterfaceAddress>{};
  lv::HostNameLookup lookup;
  std::optional<std::string> user = "ada";
  std::optional<std::vector<InterfaceAddress>> interfaceAddresses() const override { return addresses; }
  lv::HostNameLookup hostNameFor(const std::string&) const override { return lookup; }
  std::optional<std::string> processUserShortName() const override { return user; }
  // No default route unless a test sets one.
  std::optional<std::string> route;
  std::optional<std::string> defaultRouteInterface() const override { return route; }
  // 16 << 30 is 17179869184 bytes, 16 GiB, which the answer reports as memory 16384.
  std::optional<std::uint64_t> physicalMemoryBytes() const override { return 16ull << 30; }
  // With the new-architecture flag, this machine name becomes "ARM64"; without it, the answer's
  // os-architecture is 1.
  std::optional<std::string> kernelMachine() const override { return "arm64"; }
};

// The helper's answers by request text; everything else (the admin-file creation) unanswered.
class ScriptedHelper : public lv::HelperChannel {
 public:
  // Maps exact request text to a pair of output text and return value.
  std::map<std::string, std::pair<std::string, std::int64_t>> answers;
  std::vector<std::string> requests;
  // Every request is recorded, answered or not. On a miss the return value is left untouched and
  // no output is returned.
  std::optional<std::string> sendSudoCommand(const std::string& request, std::int64_t& retval) override {
    requests.push_back(request);
    const auto it = answers.find(request);
    if (it == answers.end()) return std::nullopt;
    retval = it->second.second;
    return it->second.first;
  }
  // Keeps only the requests whose text holds the substring on the next line, so the probe's
  // traffic can be checked apart from other helper calls.
  std::vector<std::string> jamfRequests() const {
    std::vector<std::string> out;
    for (const auto& r : requests)
      if (r.find("jamf") != std::string::npos) out.push_back(r);
    return out;
  }
};

class NoReportRunner : public lv::ProcessRunner {
 public:
  explicit NoReportRunner(std::string report) : report_(std::move(report)) {}
  // Returns the same result for every command, whatever it is, carrying the report text given at
  // construction.
  lv::ProcessResult run(const std::string&, const std::vector<std::string>&, const lv::ProcessOptions&) override {
    return {true, 0, report_, ""};
  }

 private:
  std::string report_;
};

class FixedProbe : public lv::WvdClientProbe {
 public:
  bool installed = false;
  bool isWVDClientMSRDInstalled() override { return installed; }
};

// Keeps the JSON of whichever callback fired and the request it was answered for; if both stay
// empty, no answer came.
class RecordingDelegate : public lv::ValidationServiceDelegate {
 public:
  std::optional<json> gathered;
  std::optional<json> error;
  std::optional<json> request;
  void onGatheredValidationData(const lv::models::JsonValidationResponse& data, const json& forRequest) override {
    gathered = data.toJson();
    request = forRequest;
  }
  void onValidationError(const lv::models::JsonValidationResponse& data, const json& forRequest) override {
    error = data.toJson();
    request = forRequest;
  }
};

// Wraps request data in the client-action envelope the service expects, with a fixed action and
// institution.
json validateRequest(const json& requestData) {
  return {{"client-action-request",
           {{"action", "validate"}, {"institution-id", "inst-1"}, {"request-data", requestData}}}};
}

class ValidationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lowercase here; the device id in the answer is the same UUID in uppercase.
    root_.write("/sys/class/dmi/id/product_uuid", "4c4c4544-0038-3510-8052-b4c04f4e4d32\n");
    // A model name containing "Book" makes the device type "laptop".
    root_.write("/sys/class/dmi/id/product_name", "MacBookAir10,1\n");
    // The pretty host name becomes device-name.
    root_.write("/etc/machine-info", "PRETTY_HOSTNAME=\"Ada's Laptop\"\n");
    // The workgroup is the fallback for logon-domain.
    root_.write("/etc/samba/smb.conf", "[global]\n  workgroup = CAMPUS\n");
    writePlist("/System/Library/CoreServices/SystemVersion.plist",
               {{"ProductName", "macOS"}, {"ProductVersion", "14.2.1"}});
    // These two flags feed the institution-owned and on-site-override answers; clearing them
    // removes both keys.
    admin_ = {{"flags", {{"svoruo", "1"}, {"svoros", "0"}}}, {"behavior", json::object()}};
    writePlist("/Library/Preferences/com.lumivane.admin.plist", admin_);
    // The nested bundle inside Terminal.app's Contents is not expected among the registered apps,
    // while Utilities is searched.
    makeBundle("/Applications/Safari.app");
    makeBundle("/Applications/Utilities/Terminal.app");
    makeBundle("/Applications/Utilities/Terminal.app/Contents/Helpers/Inner.app");
    // 1700000000999 ms yields the timestamp 1700000000, the fraction of a second dropped.
    clock_->set(lv::Clock::TimePoint{} + std::chrono::milliseconds(1700000000999));
  }

  void writePlist(const std::string& absolute, const json& value) {
    fs::create_directories((root_ / absolute).parent_path());
    // An ASSERT here ends only this helper, not the calling test.
    ASSERT_TRUE(lv::plist::writeFileAtomically(root_ / absolute, value));
  }
  // Edits the in-memory copy and rewrites the whole file, so earlier edits carry over to later
  // cases.
  void setAdmin(const std::string& section, const std::string& key, const json& value) {
    admin_[section][key] = value;
    writePlist("/Library/Preferences/com.lumivane.admin.plist", admin_);
  }
  void makeBundle(const std::string& bundle) { root_.write(bundle + "/Contents/Info.plist", "<plist/>"); }

  // One validation with the graphics report given; returns the delegate that got the result.
  RecordingDelegate validate(const json& request, const std::string& report = "") {
    // Everything is rebuilt per call, so each loop case sees only the fixture state set just
    // before it.
    auto paths = std::make_shared<lv::Paths>(root_.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
    lv::Singleton hardware({paths, std::make_shared<lv::Utilities>(paths, &helper_),
                            std::make_shared<NoReportRunner>(report), facts_, &helper_});
    RecordingDelegate delegate;
    // An empty probe_ is passed as a null probe, the "no launch service" case.
    lv::ValidationService service(&delegate, spdlog::level::info, probe_ ? &*probe_ : nullptr,
                                  {paths, &helper_, facts_, nullptr, &hardware, clock_});
    service.validateSessionForRequest(request);
    // The delegate is read only after the call returns, so these tests rely on the callbacks
    // firing before then.
    return delegate;
  }
  json gatheredDeviceInfo() {
    auto result = validate(validateRequest({{"session-id", "s-1"}}));
    EXPECT_TRUE(result.gathered.has_value());
    // value_or keeps a missing answer from throwing; the lookups then give null, and the EXPECT
    // above records why.
    return result.gathered.value_or(json::object())["client-action-response"]["response-data"]["device-info"];
  }
  json gatheredAdditionalInfo() {
    auto result = validate(validateRequest({{"session-id", "s-1"}}));
    EXPECT_TRUE(result.gathered.has_value());
    return result.gathered.value_or(json::object())["client-action-response"]["response-data"]["additional-info"];
  }

  TempRoot root_;
  json admin_;
  // Declared after root_, whose path it is constructed with.
  std::shared_ptr<FixtureFacts> facts_ = std::make_shared<FixtureFacts>(root_.path());
  ScriptedHelper helper_;
  // A probe is present by default and reports the client as not installed.
  std::optional<FixedProbe> probe_ = FixedProbe{};
  std::shared_ptr<lv::ManualClock> clock_ = std::make_shared<lv::ManualClock>();
};

TEST_F(ValidationServiceTest, GathersTheWholeAnswer) {
  // The loopback entry is skipped, and en0's address becomes device-local-ip.
  facts_->addresses = std::vector<InterfaceAddress>{{"lo", InterfaceAddress::Family::IPv4, "127.0.0.1"},
                                                    {"en0", InterfaceAddress::Family::IPv4, "10.1.2.3"}};
  facts_->lookup = {true, "ada-laptop.campus.example"};
  // The report has one display item on a PCIe bus, which the answer reports as discrete_gpu true.
  const std::string gpu = lv::plist::toXml(json::array({{{"_items", json::array({
      {{"spdisplays_device-id", "0x1f06"}, {"sppci_bus", "spdisplays_pcie_device"}}})}}})).value();
  const json request = validateRequest({{"session-id", "s-1"}, {"return-url", "https://hub.example/r"}});

  const auto result = validate(request, gpu);
  ASSERT_TRUE(result.gathered.has_value());
  EXPECT_FALSE(result.error.has_value());
  // The request is passed back to the delegate unchanged.
  EXPECT_EQ(result.request, request);

  const std::string uuid = "4C4C4544-0038-3510-8052-B4C04F4E4D32";
  const json expected = {
      {"timestamp", 1700000000},
      {"client-action-response",
       {{"action", "validate"},
        {"result", "success"},
        {"response-data",
         {{"session-id", "s-1"},
          {"device-info",
           {{"device-id", uuid},
            {"device-name", "Ada's Laptop"},
            {"device-type", "laptop"},
            {"device-local-ip", "10.1.2.3"},
            {"logon-domain", "ada-laptop.campus.example"},
            {"logon-username", "ada"},
            {"os-category", "osx"},
            {"os-version", "14.2.1"},
            {"os-type", "0"},
            {"os-architecture", 1},
            {"institution-owned", "1"},
            {"on-site-override", "0"},
            {"hardware", {{"discrete_gpu", true}, {"memory", 16384}}}}},
          {"additional-info",
           {{"local-applications", {{"registered-apps", json::array({"Safari.app", "Terminal.app"})}}},
            {"jamf-info",
             {{"device-udid", uuid},
              {"binary-installed", false},
              {"binary-version", "0"},
              {"conn-test-success", false},
              {"conn-test-output", "ConnTestOutput"}}},
            {"citrix-info", {{"receiver-instaled", false}, {"receiver-version", ""}}}}}}}}}};
  json actual = *result.gathered;
  // Enumeration order is the file system's; compare the names as a set.
  auto& apps = actual["client-action-response"]["response-data"]["additional-info"]["local-applications"]["registered-apps"];
  std::sort(apps.begin(), apps.end());
  EXPECT_EQ(actual, expected) << actual.dump(2);
  // With no binary at the probe's path, the helper gets no probe requests, and the answer keeps
  // its default probe values.
  EXPECT_TRUE(helper_.jamfRequests().empty());
}

TEST_F(ValidationServiceTest, RequestWithoutSessionGetsTheErrorAnswer) {
  // Each of these lacks a usable session: key missing, null, request-data not an object, no
  // request-data, an empty object and an array.
  const json requests[] = {
      validateRequest({{"return-url", "https://hub.example/r"}}),
      validateRequest({{"session-id", nullptr}}),
      validateRequest("not an object"),
      json{{"client-action-request", {{"action", "validate"}}}},
      json::object(),
      json::array(),
  };
  for (const auto& request : requests) {
    const auto result = validate(request);
    EXPECT_FALSE(result.gathered.has_value()) << request.dump();
    ASSERT_TRUE(result.error.has_value()) << request.dump();
    const json& answer = *result.error;
    EXPECT_EQ(answer["timestamp"], 1700000000);
    EXPECT_EQ(answer["client-action-response"]["action"], "validate");
    EXPECT_EQ(answer["client-action-response"]["result"], "failure");
    const json& data = answer["client-action-response"]["response-data"];
    EXPECT_EQ(data["message"], "Invalid validate request, session missing.");
    EXPECT_FALSE(data.contains("session-id"));
    // Even a failure answer carries an empty device-info and the default additional-info.
    EXPECT_EQ(data["device-info"], json::object());
    EXPECT_EQ(data["additional-info"]["jamf-info"]["binary-installed"], false);
    EXPECT_EQ(result.request, request);
  }
}

// A session id that is there but not text is an unexpected failure: the answer carries its
// reason, not the missing-session text.
TEST_F(ValidationServiceTest, SessionOfTheWrongTypeAnswersWithTheReason) {
  const std::pair<json, std::string> cases[] = {
      {42, "session-id is of type number, not text"},
      {true, "session-id is of type boolean, not text"},
      {json::array({"s-1"}), "session-id is of type array, not text"},
      {json::object(), "session-id is of type object, not text"},
  };
  for (const auto& [session, reason] : cases) {
    lv::test::LogCapture capture;
    const auto result = validate(validateRequest({{"session-id", session}}));
    EXPECT_FALSE(result.gathered.has_value()) << session.dump();
    ASSERT_TRUE(result.error.has_value()) << session.dump();
    const json& response = result.error->at("client-action-response");
    EXPECT_EQ(response["result"], "failure");
    EXPECT_EQ(response["response-data"]["message"], reason);
    EXPECT_TRUE(capture.contains("[error] Exception caught while gathering validation data. Reason: " + reason))
        << capture.text();
    // A wrong type is not reported as an invalid request.
    EXPECT_FALSE(capture.contains("Invalid validate request.")) << capture.text();
  }
}

TEST_F(ValidationServiceTest, WrongTypeInHardwareDataBecomesAnErrorAnswer) {
  // An override file with ram as an array turns the whole validation into an error answer that
  // names the field.
  writePlist("/Library/Application Support/Lumivane/hardware.plist",
             {{"ram", json::array({1})}, {"gpu_is_external", false}, {"os_version", "14"},
              {"os_name", "macOS"}, {"device_type", "desktop"}});
  const auto result = validate(validateRequest({{"session-id", "s-1"}}));
  EXPECT_FALSE(result.gathered.has_value());
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->at("client-action-response")["result"], "failure");
  EXPECT_EQ(result.error->at("client-action-response")["response-data"]["message"], "ram is not a number");
}

TEST_F(ValidationServiceTest, OverrideFileFeedsTheHardwareMembers) {
  // Strings are accepted here: "8192" becomes memory 8192 in place of the physical memory, and
  // "YES" becomes discrete_gpu true.
  writePlist("/Library/Application Support/Lumivane/hardware.plist",
             {{"ram", "8192"}, {"gpu_is_external", "YES"}, {"os_version", "14"},
              {"os_name", "macOS"}, {"device_type", "desktop"}});
  // The flag switches os-architecture from the number 1 to the text "ARM64".
  setAdmin("flags", "use-new-os-arch-options", "1");
  const json info = gatheredDeviceInfo();
  EXPECT_EQ(info["hardware"], json({{"discrete_gpu", true}, {"memory", 8192}}));
  EXPECT_EQ(info["os-architecture"], "ARM64");
}

struct AddressCase {
  const char* what;
  std::optional<std::vector<InterfaceAddress>> addresses;
  std::string expected;
  std::optional<std::string> route = std::nullopt;  // the interface of the default route
};

// The Mac rule ("en" interfaces) where it applies; on Linux also the interface that
// carries the default route.
TEST_F(ValidationServiceTest, LocalAddressIsTheLastIPv4OfAnEnOrDefaultRouteInterface) {
  using F = InterfaceAddress::Family;
  // The last IPv4 address on any qualifying interface wins. An interface qualifies if its name
  // starts with "en" or it carries the default route, so with two such interfaces the later-listed
  // one is used.
  const AddressCase cases[] = {
      {"two en interfaces", std::vector<InterfaceAddress>{{"en0", F::IPv4, "10.0.0.2"}, {"en1", F::IPv4, "192.168.1.5"}},
       "192.168.1.5"},
      {"later non-en ignored", std::vector<InterfaceAddress>{{"en0", F::IPv4, "10.0.0.2"}, {"eth0", F::IPv4, "172.16.0.9"}},
       "10.0.0.2"},
      {"Linux names starting with en", std::vector<InterfaceAddress>{{"enp3s0", F::IPv4, "10.9.8.7"}}, "10.9.8.7"},
      {"IPv6 and link entries skipped",
       std::vector<InterfaceAddress>{{"en0", F::IPv4, "10.0.0.2"}, {"en0", F::IPv6, "fe80::1"}, {"en1", F::Other, ""}},
       "10.0.0.2"},
      {"no en interface", std::vector<InterfaceAddress>{{"wlan0", F::IPv4, "10.0.0.3"}, {"lo", F::IPv4, "127.0.0.1"}}, ""},
      {"default route on another name",
       std::vector<InterfaceAddress>{{"lo", F::IPv4, "127.0.0.1"}, {"eth0", F::IPv4, "192.0.2.2"},
                                     {"docker0", F::IPv4, "172.17.0.1"}},
       "192.0.2.2", "eth0"},
      {"default route and en, last listed wins",
       std::vector<InterfaceAddress>{{"wlan0", F::IPv4, "10.0.0.3"}, {"enp3s0", F::IPv4, "10.9.8.7"}}, "10.9.8.7",
       "wlan0"},
      {"default route without IPv4", std::vector<InterfaceAddress>{{"wg0", F::IPv6, "fd00::2"}}, "", "wg0"},
      {"empty list", std::vector<InterfaceAddress>{}, ""},
      {"list unavailable", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Set per case; the next gatheredDeviceInfo call builds a fresh service that reads them.
    facts_->addresses = c.addresses;
    facts_->route = c.route;
    EXPECT_EQ(gatheredDeviceInfo()["device-local-ip"], c.expected) << c.what;
  }
}

struct DomainCase {
  const char* what;
  lv::HostNameLookup lookup;
  bool withSmbConf;
  std::string expected;
};

TEST_F(ValidationServiceTest, LogonDomainFallsBackToTheWorkgroup) {
  facts_->addresses = std::vector<InterfaceAddress>{{"en0", InterfaceAddress::Family::IPv4, "10.1.2.3"}};
  // A lookup that gives back the address itself counts as no name, so the workgroup from smb.conf
  // is used, or an empty domain when there is none.
  const DomainCase cases[] = {
      {"host name found", {true, "pc.campus.example"}, true, "pc.campus.example"},
      {"address itself", {true, "10.1.2.3"}, true, "CAMPUS"},
      {"address itself, no workgroup", {true, "10.1.2.3"}, false, ""},
      {"no name at all", {true, std::nullopt}, true, "CAMPUS"},
      {"address does not resolve", {false, std::nullopt}, true, "CAMPUS"},
      {"nothing anywhere", {false, std::nullopt}, false, ""},
  };
  for (const auto& c : cases) {
    // The file is written or removed in every case, since the cases share one fixture.
    if (c.withSmbConf)
      root_.write("/etc/samba/smb.conf", "[global]\n  workgroup = CAMPUS\n");
    else
      fs::remove(root_ / "/etc/samba/smb.conf");
    facts_->lookup = c.lookup;
    lv::test::LogCapture capture(spdlog::level::info);
    EXPECT_EQ(gatheredDeviceInfo()["logon-domain"], c.expected) << c.what;
    // Each workgroup lookup writes to the system log, whatever the service's level.
    if (c.expected == "CAMPUS") EXPECT_TRUE(capture.contains("[info] Workgroup: CAMPUS\n")) << c.what;
  }
}

TEST_F(ValidationServiceTest, DeviceTypeIsLaptopOnlyForBookModels) {
  // "macbook" gives no type, so matching is case-sensitive, and "Book" inside a longer word still
  // counts; an unreadable model file gives an empty type.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"MacBookPro18,3", "laptop"}, {"MacBookAir10,1", "laptop"}, {"Macmini9,1", ""},
      {"iMac21,1", ""}, {"HP EliteBook 840 G8", "laptop"}, {"macbook", ""}, {std::nullopt, ""}};
  for (const auto& [model, expected] : cases) {
    if (model)
      root_.write("/sys/class/dmi/id/product_name", *model + "\n");
    else
      fs::remove(root_ / "/sys/class/dmi/id/product_name");
    EXPECT_EQ(gatheredDeviceInfo()["device-type"], expected) << model.value_or("(unreadable)");
  }
}

TEST_F(ValidationServiceTest, FactsThatCannotBeFoundAreLeftOutOrEmpty) {
  fs::remove(root_ / "/sys/class/dmi/id/product_uuid");
  fs::remove(root_ / "/System/Library/CoreServices/SystemVersion.plist");
  admin_["flags"] = json::object();
  writePlist("/Library/Preferences/com.lumivane.admin.plist", admin_);
  facts_->user.reset();
  const json info = gatheredDeviceInfo();
  for (const char* key : {"device-id", "os-version", "institution-owned", "on-site-override", "logon-username"})
    EXPECT_FALSE(info.contains(key)) << key;
  // os-architecture does not depend on the cleared flags.
  EXPECT_EQ(info["os-architecture"], 1);
  // The machine id stands in for an unreadable firmware UUID.
  root_.write("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
  // The 32 hex digits are grouped 8-4-4-4-12 and uppercased.
  EXPECT_EQ(gatheredDeviceInfo()["device-id"], "01234567-89AB-CDEF-0123-456789ABCDEF");
}

struct WvdCase {
  std::optional<json> ignore;
  std::optional<bool> installed;  // nothing: no launch service
  bool expectInfo;
};

TEST_F(ValidationServiceTest, RemoteDesktopInfoTable) {
  // wvd-info is hidden when ignore-wvd is the string "1", the boolean true or the number 1. Other
  // strings such as "0" and "yes" keep it, provided a probe exists and reports the client
  // installed.
  const WvdCase cases[] = {
      {json("1"), true, false},        {std::nullopt, true, true}, {std::nullopt, false, false},
      {json("0"), true, true},         {json(true), true, false},  {json(1), true, false},
      {json("yes"), true, true},       {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    if (c.ignore)
      admin_["behavior"]["ignore-wvd"] = *c.ignore;
    else
      admin_["behavior"].erase("ignore-wvd");
    writePlist("/Library/Preferences/com.lumivane.admin.plist", admin_);
    // Reset and rebuilt per case, so no probe state carries over from the case before.
    probe_.reset();
    if (c.installed) {
      probe_.emplace();
      probe_->installed = *c.installed;
    }
    const json additional = gatheredAdditionalInfo();
    const std::string what = (c.ignore ? c.ignore->dump() : "absent") + " installed=" +
                             (c.installed ? std::to_string(*c.installed) : "no service");
    if (c.expectInfo)
      EXPECT_EQ(additional["wvd-info"], json({{"subscriptions", json::array()}})) << what;
    else
      EXPECT_FALSE(additional.contains("wvd-info")) << what;
  }
}

struct JamfCase {
  const char* what;
  std::optional<std::pair<std::string, std::int64_t>> version;     // nothing: no reply
  std::optional<std::pair<std::string, std::int64_t>> connection;  // nothing: no reply
  std::string binaryVersion;
  bool connSuccess;
  std::string connOutput;
};

TEST_F(ValidationServiceTest, JamfProbeThroughTheHelper) {
  // An empty file at the binary's path is enough for binary-installed to be true.
  root_.write("/usr/local/jamf/bin/jamf", "");
  // The helper's two named operations, as the validation sends them.
  const std::string versionLine = lv::root_operations::jamfVersion();
  const std::string connectionLine = lv::root_operations::jamfCheckConnection();
  // The version is the text after a single '=' once line breaks are trimmed, and "0" when there is
  // none or more than one. The connection succeeds only on a reply with return value 0, and its
  // output is kept either way.
  const JamfCase cases[] = {
      {"usual", std::pair{"version=10.49.0\n", 0}, std::pair{"Checking...\nThe JSS is available.\n", 0},
       "10.49.0", true, "Checking...\nThe JSS is available.\n"},
      {"line breaks trimmed", std::pair{"\r\nversion=11.1\r\n", 0}, std::pair{"", 0}, "11.1", true, ""},
      {"no equals sign", std::pair{"10.49.0", 0}, std::pair{"x", 1}, "0", false, "x"},
      {"two equals signs", std::pair{"version=10=49", 0}, std::pair{"x", 0}, "0", true, "x"},
      {"empty version", std::pair{"version=", 0}, std::pair{"x", 0}, "", true, "x"},
      {"connection fails", std::pair{"version=10.1", 0}, std::pair{"Unreachable", 1}, "10.1", false, "Unreachable"},
      {"no replies", std::nullopt, std::nullopt, "0", false, ""},
  };
  for (const auto& c : cases) {
    // Cleared per case, so each case's answers and recorded requests stand alone.
    helper_.answers.clear();
    helper_.requests.clear();
    if (c.version) helper_.answers[versionLine] = *c.version;
    if (c.connection) helper_.answers[connectionLine] = *c.connection;
    const json jamf = gatheredAdditionalInfo()["jamf-info"];
    EXPECT_EQ(jamf["binary-installed"], true) << c.what;
    EXPECT_EQ(jamf["binary-version"], c.binaryVersion) << c.what;
    EXPECT_EQ(jamf["conn-test-success"], c.connSuccess) << c.what;
    EXPECT_EQ(jamf["conn-test-output"], c.connOutput) << c.what;
    EXPECT_EQ(jamf["device-udid"], "4C4C4544-0038-3510-8052-B4C04F4E4D32") << c.what;
    // Both requests are sent, version first, even when neither gets a reply.
    EXPECT_EQ(helper_.jamfRequests(), (std::vector<std::string>{versionLine, connectionLine})) << c.what;
  }
}

TEST_F(ValidationServiceTest, LogLevelGivenAtCreationFiltersItsLines) {
  lv::test::LogCapture capture;
  auto paths = std::make_shared<lv::Paths>(root_.path(), std::make_shared<lv::FixedConsoleUser>("ada"));
  // Utilities and helper are null here; no probe request can be made, as no probe binary exists.
  lv::Singleton hardware({paths, nullptr, std::make_shared<NoReportRunner>(""), facts_, nullptr});
  RecordingDelegate delegate;
  // At warn level the service's info lines are filtered out, yet the validation still answers.
  lv::ValidationService quiet(&delegate, spdlog::level::warn, nullptr, {paths, nullptr, facts_, nullptr, &hardware, clock_});
  quiet.validateSessionForRequest(validateRequest({{"session-id", "s"}}));
  EXPECT_TRUE(delegate.gathered.has_value());
  EXPECT_FALSE(capture.contains("Starterd gathering validation data."));

  // Reuses the same delegate; its gathered answer is simply replaced.
  lv::ValidationService chatty(&delegate, spdlog::level::info, nullptr, {paths, nullptr, facts_, nullptr, &hardware, clock_});
  chatty.validateSessionForRequest(validateRequest({{"session-id", "s"}}));
  EXPECT_TRUE(capture.contains("Starterd gathering validation data."));
  EXPECT_TRUE(capture.contains("Gathered validation data."));
}

}  // namespace
