// The agent's URL intake end to end: hubsim mints and serves, the helper fetches keys, the
// headless agent decrypts, checks signatures and dispatches. Everything is a real process.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "support/AgentHarness.h"

namespace lv {
namespace {

using nlohmann::json;
using test::AgentHarness;
using test::AgentOptions;
using test::countOf;

constexpr const char* kInstitution = "demo-university";

json validateData(const std::string& session) {
  return {{"return-url", "{hub}/validation/return"}, {"session-id", session}};
}

// Session ids of the answers hubsim received, in arrival order.
std::vector<std::string> answeredSessions(const AgentHarness& h) {
  std::vector<std::string> ids;
  for (const auto& r : h.hubRequests("validation"))
    ids.push_back(r["decrypted"]["client-action-response"]["response-data"].value("session-id", ""));
  return ids;
}

std::size_t keyFetches(const AgentHarness& h) { return h.hubRequests("keys").size(); }
std::size_t helperKeyCommands(const AgentHarness& h) { return countOf(h.helperLog(), "\"public_key\""); }

// Hands a URL over and checks the second process did only that.
void handOver(AgentHarness& h, const std::string& url) {
  auto run = h.openUrl(url);
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
  EXPECT_EQ(run.output, "");
}

TEST(AgentIntake, SignedValidateRequestPassesWithOneUnforcedKeyFetchAndReachesValidation) {
  AgentHarness h;
  const auto mark = h.lineCount();

  handOver(h, h.mint("validate", validateData("s1")));

  ASSERT_TRUE(h.waitForState("setValidationRequestReceivedState", mark));
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  EXPECT_EQ(keyFetches(h), 1u);
  EXPECT_EQ(helperKeyCommands(h), 1u);
  // Unforced: no identifier asked for, and neither refresh reason logged.
  EXPECT_NE(h.helperLog().find("\"kid\": \"\""), std::string::npos);
  const auto log = h.agentLog();
  EXPECT_EQ(countOf(log, "Sending validation request from service"), 1u);
  EXPECT_EQ(log.find("Kid not matched"), std::string::npos);
  EXPECT_EQ(log.find("Initial Signature Verification Failed"), std::string::npos);
  EXPECT_EQ(answeredSessions(h), std::vector<std::string>{"s1"});

  // Two more, handed over back to back: the cached key serves both, in arrival order.
  const auto second = h.lineCount();
  handOver(h, h.mint("validate", validateData("s2")));
  handOver(h, h.mint("validate", validateData("s3")));
  ASSERT_TRUE(h.waitForLine(
      [n = 0](const json& j) mutable {
        return j.value("name", "") == "setValidationDataSentState" && ++n == 2;
      },
      second));
  EXPECT_EQ(keyFetches(h), 1u);
  EXPECT_EQ(answeredSessions(h), (std::vector<std::string>{"s1", "s2", "s3"}));
}

TEST(AgentIntake, TamperedRequestFailsAfterTheInitialFetchAndOneForcedRefresh) {
  AgentHarness h;
  auto mark = h.lineCount();

  handOver(h, h.mint("validate", validateData("s1"), {"--tamper"}));

  ASSERT_TRUE(h.waitForShownState("setValidationErrorState", mark));
  EXPECT_EQ(h.statesSince(mark), std::vector<std::string>{"setValidationErrorState"});
  EXPECT_EQ(keyFetches(h), 2u);
  EXPECT_EQ(helperKeyCommands(h), 2u);
  auto log = h.agentLog();
  EXPECT_EQ(countOf(log, "Initial Signature Verification Failed, fetching new key from central API"), 1u);
  EXPECT_EQ(countOf(log, "Signature Verification Failed\n"), 1u);
  EXPECT_EQ(log.find("Sending validation request from service"), std::string::npos);
  EXPECT_TRUE(h.hubRequests("validation").empty());

  // With a key cached, a tampered request costs exactly the one forced refresh.
  mark = h.lineCount();
  handOver(h, h.mint("validate", validateData("s2"), {"--tamper"}));
  ASSERT_TRUE(h.waitForShownState("setValidationErrorState", mark));
  EXPECT_EQ(keyFetches(h), 3u);
  EXPECT_TRUE(h.hubRequests("validation").empty());
}

TEST(AgentIntake, KeyRotationIsPickedUpByTheFirstRequestSignedWithTheNewKey) {
  AgentHarness h;
  auto mark = h.lineCount();
  handOver(h, h.mint("validate", validateData("before")));
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  ASSERT_EQ(keyFetches(h), 1u);

  std::string newKid = h.hubsim({"institution", "rotate-key", kInstitution});
  while (!newKid.empty() && newKid.back() == '\n') newKid.pop_back();
  ASSERT_FALSE(newKid.empty());

  mark = h.lineCount();
  handOver(h, h.mint("validate", validateData("after")));
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  EXPECT_EQ(keyFetches(h), 2u);
  // The refresh asked for the request's key by its identifier; no second refresh followed.
  EXPECT_NE(h.helperLog().find("\"kid\": \"" + newKid + "\""), std::string::npos);
  auto log = h.agentLog();
  EXPECT_EQ(countOf(log, "Kid not matched, fetching updated public key"), 1u);
  EXPECT_EQ(log.find("Initial Signature Verification Failed"), std::string::npos);

  // The new key stays cached.
  mark = h.lineCount();
  handOver(h, h.mint("validate", validateData("later")));
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  EXPECT_EQ(keyFetches(h), 2u);
  EXPECT_EQ(answeredSessions(h), (std::vector<std::string>{"before", "after", "later"}));
}

// What the update-now state shows, as the last model lines say.
struct UpdateButtons {
  bool updateNowHidden, updateLaterHidden, closeHidden;
};

UpdateButtons updateButtons(const AgentHarness& h) {
  return {h.modelValue("updateNowButtonHiddenValue").value_or(json()) == true,
          h.modelValue("updateLaterButtonHiddenValue").value_or(json()) == true,
          h.modelValue("closeButtonHiddenValue").value_or(json()) == true};
}

std::string withoutScheme(const std::string& url) { return url.substr(std::string("tessarinehub://").size()); }

TEST(AgentIntake, UnreadableRequestsEndInTheUpdateNowStateAndRunNothing) {
  AgentHarness h;
  const std::string good = h.mint("validate", validateData("s1"));
  std::string escaped;
  for (char c : withoutScheme(good)) {
    if (c == '+') escaped += "%2B";
    else if (c == '/') escaped += "%2F";
    else if (c == '=') escaped += "%3D";
    else escaped += c;
  }
  ASSERT_NE(escaped, withoutScheme(good));

  struct Case {
    const char* name;
    std::string url;
    const char* logLine;
  };
  const Case cases[] = {
      // Without its own prefix the text is taken whole, and a scheme is no Base64.
      {"another scheme", "tessarine://" + withoutScheme(good), "Unable to decrypt client request"},
      {"prefix in capitals", "TESSARINEHUB://" + withoutScheme(good), "Unable to decrypt client request"},
      {"percent-escaped Base64", "tessarinehub://" + escaped, "Unable to decrypt client request"},
      {"invalid Base64", "tessarinehub://@@not*base64@@", "Unable to decrypt client request"},
      {"encrypted with another key",
       h.hubsim({"mint", "validate", "--data", validateData("s1").dump()}, {{"LUMIVANE_SEED_PASSWORD", "Xx9yZz0w"}}),
       "Unable to"},
      {"unknown message format", h.mint("validate", validateData("s1"), {"--format", "7.0"}),
       "Unable to form JSON request"},
      {"unknown action", h.mint("make-coffee", json::object()), "Unknown client data request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = c.url;
    while (!url.empty() && url.back() == '\n') url.pop_back();
    const auto mark = h.lineCount();
    const auto logMark = h.logSize();

    handOver(h, url);

    ASSERT_TRUE(h.waitForShownState("setUpdateNowState", mark));
    EXPECT_EQ(h.statesSince(mark), std::vector<std::string>{"setUpdateNowState"});
    EXPECT_TRUE(h.waitForLog(c.logLine, logMark));
    // No institution is known yet, so no update is required: close, no update buttons.
    auto b = updateButtons(h);
    EXPECT_TRUE(b.updateNowHidden);
    EXPECT_TRUE(b.updateLaterHidden);
    EXPECT_FALSE(b.closeHidden);
    EXPECT_EQ(h.modelValue("windowVisibleValue"), json(true));
  }
  EXPECT_TRUE(h.hubRequests("validation").empty());
  EXPECT_EQ(h.agentLog().find("Sending validation request from service"), std::string::npos);
}

TEST(AgentIntake, UpdateNowOffersTheUpdateExactlyWhenTheHubsVersioningRequiresIt) {
  AgentHarness h;
  // A validation makes the institution and its Hub known.
  auto mark = h.lineCount();
  handOver(h, h.mint("validate", validateData("s1")));
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));

  auto versioning = [&](const char* minimum) {
    h.hubsim({"institution", "versioning", kInstitution, "--json",
              json{{"app-manager-mac",
                    {{"minimum-version", minimum}, {"download-urls", {{"x64", "{base}/files/LumivaneInstaller.pkg"}}}}}}
                  .dump()});
  };
  struct Case {
    const char* minimum;
    bool required;
  };
  std::vector<json> mainMessages;
  for (const Case& c : {Case{"99.0.0", true}, Case{"1.0.0", false}, Case{"99.0.0", true}}) {
    SCOPED_TRACE(c.minimum);
    versioning(c.minimum);
    const auto versionAsked = h.hubRequests("version").size();
    mark = h.lineCount();

    handOver(h, "tessarinehub://not-a-request");

    ASSERT_TRUE(h.waitForShownState("setUpdateNowState", mark));
    // The Hub was asked afresh for this request.
    EXPECT_GT(h.hubRequests("version").size(), versionAsked);
    auto b = updateButtons(h);
    EXPECT_EQ(b.updateNowHidden, !c.required);
    EXPECT_EQ(b.updateLaterHidden, !c.required);
    if (!c.required) EXPECT_FALSE(b.closeHidden);
    mainMessages.push_back(h.modelValue("mainStateValue").value_or(json()));
  }
  EXPECT_NE(mainMessages[0], mainMessages[1]);
  EXPECT_EQ(mainMessages[0], mainMessages[2]);
}

TEST(AgentIntake, RequestsWithoutSignatureOrKeyIdFailTheCheckAndRunNothing) {
  AgentHarness h;
  struct Case {
    const char* flag;
    std::size_t fetchesAfter;  // running total at hubsim
  };
  // No "sign_kid": only the empty cache is filled, nothing is forced. No "signature": the
  // empty signature fails and costs the one forced refresh.
  for (const Case& c : {Case{"--no-sign-kid", 1}, Case{"--no-signature", 2}, Case{"--no-sign-kid", 2}}) {
    SCOPED_TRACE(c.flag);
    const auto mark = h.lineCount();
    handOver(h, h.mint("validate", validateData("s1"), {c.flag}));
    ASSERT_TRUE(h.waitForShownState("setValidationErrorState", mark));
    EXPECT_EQ(h.statesSince(mark), std::vector<std::string>{"setValidationErrorState"});
    EXPECT_EQ(keyFetches(h), c.fetchesAfter);
  }
  EXPECT_TRUE(h.hubRequests("validation").empty());
  EXPECT_EQ(h.agentLog().find("Sending validation request from service"), std::string::npos);
}

TEST(AgentIntake, RetrievedMessagesRunAsTrustedAndOnlyTheActionsTrustAllows) {
  AgentHarness h;
  // From the URL scheme, get-launch-info is accepted.
  auto mark = h.lineCount();
  handOver(h, h.mint("get-launch-info", json::object()));
  ASSERT_TRUE(h.waitForShownState("setGetInfoMessageReceiveState", mark));

  struct Case {
    const char* action;
    std::vector<std::string> flags;
    const char* state;    // the last state of the exchange
    const char* logLine;  // what shows how the retrieved request was taken
  };
  const Case cases[] = {
      // A deployment is taken from the Hub only.
      {"application-launch", {"--member", "application-type=\"mac-deployment\""}, "setRetrievingMessageState",
       "Mac-deploy request received."},
      {"application-launch", {"--member", "application-type=\"mac-deployment\"", "--with-scheme"},
       "setRetrievingMessageState", "Mac-deploy request received."},
      {"validate", {"--data", validateData("queued").dump()}, "setUnsupportedRequestSourceError",
       "Validation request triggered by unsupported source"},
      {"get-launch-info", {}, "setUnsupportedRequestSourceError",
       "Get launch info request triggered by unsupported source"},
      {"retrieve-message", {"--data", json{{"message-id", "x"}, {"request-url", "{hub}/messages"}}.dump()},
       "setUnsupportedRequestSourceError", "Retrieve message request triggered by unsupported source"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + (c.flags.empty() ? "" : " " + c.flags.back()));
    std::vector<std::string> args = {"queue", c.action};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const json queued = json::parse(h.hubsim(args));
    const auto messagesBefore = h.hubRequests("message").size();
    mark = h.lineCount();
    const auto logMark = h.logSize();

    handOver(h, queued["url"].get<std::string>());

    ASSERT_TRUE(h.waitForLog(c.logLine, logMark));
    ASSERT_TRUE(h.waitForState(c.state, mark));
    const auto states = h.statesSince(mark);
    ASSERT_GE(states.size(), 2u);
    EXPECT_EQ(states[0], "setLaunchingRequestReceivedState");
    EXPECT_EQ(states[1], "setRetrievingMessageState");
    // Exactly one fetch, for the queued message: retrieval never chains.
    const auto messages = h.hubRequests("message");
    ASSERT_EQ(messages.size(), messagesBefore + 1);
    EXPECT_EQ(messages.back()["decrypted"]["message-request"]["request-data"]["message-id"], queued["message-id"]);
  }
  EXPECT_TRUE(h.hubRequests("validation").empty());
  EXPECT_EQ(h.agentLog().find("Mac deploy request triggered by untrusted source"), std::string::npos);

  // A Hub that answers with an empty message ends in the retrieval error.
  h.hubsim({"fault", "set", "message", "response-data={\"client-message\":\"\"}"});
  const json queued = json::parse(h.hubsim({"queue", "application-launch"}));
  mark = h.lineCount();
  handOver(h, queued["url"].get<std::string>());
  ASSERT_TRUE(h.waitForShownState("setRetrieveMessageErrorState", mark));
}

TEST(AgentIntake, HarnessLeavesNoProcessBehind) {
  pid_t group = 0;
  {
    AgentHarness h;
    group = h.processGroup();
    ASSERT_GT(group, 0);
    ASSERT_EQ(::kill(-group, 0), 0);
  }
  EXPECT_EQ(::kill(-group, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace lv

namespace lv {
namespace {

// A Hub that takes the answer's connection and never replies: the first request stays in
// progress for as long as the test keeps it open.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 4);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() { close(); }
  int port() const { return port_; }
  // Accepted connections are reset, so the waiting exchange ends at once.
  void close() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR), ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(AgentIntake, UrlArrivingWhileAnotherRequestRunsBringsTheWindowFrontAndWaitsItsTurn) {
  // The first request's signature check waits on a central API that never answers, inside
  // the counted request task.
  SilentServer centralApi;
  AgentHarness h(AgentOptions{
      .environment = {{"LUMIVANE_CENTRAL_API_URL", "http://127.0.0.1:" + std::to_string(centralApi.port()) + "/"}}});
  handOver(h, h.mint("validate", validateData("slow")));
  ASSERT_TRUE(h.waitForLog("Public Key not found, will ask privileged tool to fetch from API"));

  const auto second = h.lineCount();
  handOver(h, "tessarinehub://not-a-request");
  std::size_t front = 0;
  ASSERT_TRUE(h.waitForLine(
      [](const json& j) { return j.value("event", "") == "window" && j.value("action", "") == "front"; }, second,
      test::kProcessDeadline, &front))
      << "a request arriving while one is in progress shows the window at once";
  EXPECT_TRUE(h.statesSince(second).empty()) << "the second request waits for the first";

  centralApi.close();
  std::size_t failed = 0, updateNow = 0;
  ASSERT_TRUE(h.waitForState("setValidationErrorState", second, test::kProcessDeadline, &failed));
  ASSERT_TRUE(h.waitForState("setUpdateNowState", second, test::kProcessDeadline, &updateNow));
  EXPECT_LT(front, failed);
}

}  // namespace
}  // namespace lv
