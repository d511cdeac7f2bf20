// The institution's proxy: a real tinyproxy on loopback in front of a hubsim that refuses
// every request that did not come through a proxy. Hub calls and downloads follow the
// desktop's configuration (its proxy variables, or a PAC file that hubsim serves), the
// machine's settings override it, and a proxy's password never reaches the log.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/net/FileDownload.h"
#include "core/net/HttpClient.h"
#include "core/net/ProxyChoice.h"
#include "support/AgentHarness.h"
#include "support/Hubsim.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"
#include "support/Tinyproxy.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Hubsim;
using test::LogCapture;
using test::TempRoot;
using test::Tinyproxy;

// Sets the variables of one case and takes them away again.
class Environment {
 public:
  explicit Environment(std::map<std::string, std::string> values) : values_(std::move(values)) {
    for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ~Environment() {
    for (const auto& [name, value] : values_) ::unsetenv(name.c_str());
  }

 private:
  std::map<std::string, std::string> values_;
};

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Tinyproxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
    proxy_ = std::make_unique<Tinyproxy>(root_ / "/proxy");
    guarded_ = std::make_unique<Tinyproxy>(root_ / "/guarded", "lumi", "s3cr3t-word");
    hubsim_ = std::make_unique<Hubsim>(root_ / "/hubsim", false);
    hubsim_->fault("all", {"require-via=true"});
    fs::create_directories(hubsim_->stateDir() / "files");
    std::ofstream(hubsim_->stateDir() / "files" / "client.dmg", std::ios::binary) << body_;
    // Sends the Hub through the plain proxy, everything else direct.
    std::ofstream(hubsim_->stateDir() / "files" / "proxy.pac")
        << "function FindProxyForURL(url, host) {\n"
           "  if (url.indexOf('/files/client.dmg') >= 0 || url.indexOf('/api/') >= 0)\n"
           "    return 'PROXY " << proxy_->hostAndPort() << "; DIRECT';\n"
           "  return 'DIRECT';\n}\n";
  }

  // A Hub exchange and a download; true when both arrived.
  bool exchangeAndDownload() {
    HttpRequest request;
    request.url = hubsim_->url() + "/api/client/get-version-info";
    request.method = "POST";
    request.body = "message=x";
    const auto reply = HttpClient::send(request);
    auto download = FileDownload::fetch(hubsim_->url() + "/files/client.dmg", root_ / "/client.dmg");
    // hubsim answers an unreadable versioning request with a failure envelope (HTTP 200).
    return reply.statusCode == 200 && download.failure() == FileDownload::Failure::None;
  }

  TempRoot root_;
  std::unique_ptr<Tinyproxy> proxy_, guarded_;
  std::unique_ptr<Hubsim> hubsim_;
  const std::string body_ = std::string(300 * 1024, 'b') + "end";
};

TEST_F(ProxyTest, TransfersFollowTheDesktopAndTheMachinesSettings) {
  const std::string pac = "pac+" + hubsim_->url() + "/files/proxy.pac";
  const std::string dead = "http://127.0.0.1:9";  // nobody listens there
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool arrives;
  };
  const Case cases[] = {
      {"no proxy anywhere: refused by the Hub", {}, false},
      {"the desktop's proxy", {{"http_proxy", proxy_->url()}}, true},
      {"the desktop's PAC file", {{"http_proxy", pac}}, true},
      {"the settings name a proxy over the desktop's", {{"http_proxy", dead}, {kProxySetting, proxy_->hostAndPort()}}, true},
      {"the settings say none", {{"http_proxy", proxy_->url()}, {kProxySetting, "none"}}, false},
      {"a proxy that asks for a password", {{kProxySetting, guarded_->url()}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hubsim_->cli({"requests", "--clear"});
    Environment environment(c.environment);
    LogCapture log;
    EXPECT_EQ(exchangeAndDownload(), c.arrives);
    const auto requests = hubsim_->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& request : requests) {
      if (request["path"] == "/files/proxy.pac") continue;  // fetched directly, as PAC files are
      EXPECT_EQ(request["headers"].contains("Via"), c.arrives) << request.dump();
    }
    EXPECT_EQ(log.text().find("s3cr3t-word"), std::string::npos) << log.text();
  }
  EXPECT_NE(guarded_->log().find("/files/client.dmg"), std::string::npos);
}

// The whole agent as a user runs it: a validation answer reaches the Hub through the proxy
// the desktop names.
TEST_F(ProxyTest, TheAgentsValidationGoesThroughTheDesktopsProxy) {
  test::AgentHarness h(test::AgentOptions{.environment = {{"http_proxy", proxy_->url()}}, .startAgent = false});
  h.hubsim({"fault", "set", "all", "require-via=true"});
  h.startAgent();
  const auto mark = h.lineCount();
  const auto run = h.openUrl(h.mint("validate", {{"return-url", "{hub}/validation/return"}, {"session-id", "s-1"}}));
  EXPECT_EQ(run.exitStatus, 0) << run.errorOutput;
  ASSERT_TRUE(h.waitForState("setValidationDataSentState", mark));
  const auto answers = h.hubRequests("validation");
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0]["headers"].contains("Via"));
  EXPECT_EQ(answers[0]["status"], 200);
  EXPECT_TRUE(h.hubRequests("refused").empty()) << h.hubRequests("refused").dump();
}

}  // namespace
}  // namespace lv
