// What the helper reads from a request before it would act: the operation a command
// document names and its checked parameters, or a refusal. Nothing here runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/helper/RootOperations.h"
#include "helper/HelperService.h"

namespace {

namespace ops = lv::root_operations;
using lv::helper::HelperService;

// Each case gives the request text, the operation name expected (nullptr for a refusal) and the
// parameters expected, in order.
TEST(HelperRequestCheck, AcceptsNamedOperationsWithCheckedParametersOnly) {
  struct Case {
    std::string text;
    const char* name;  // nullptr: refused
    std::vector<std::string> fields;
  } cases[] = {
      {ops::writeAdminProperty("environment", "BaseUrl", "https://hub.example/"), ops::kWriteAdminProperty,
       {"environment", "BaseUrl", "https://hub.example/"}},
      {ops::writeAdminProperty("environment", "CentralApi", ""), ops::kWriteAdminProperty,
       {"environment", "CentralApi", ""}},
      {ops::moveDownload("app.dmg"), ops::kMoveDownload, {"app.dmg"}},
      {ops::jamfVersion(), ops::kJamfVersion, {}},
      {R"({"command":"jamf_policy","policyID":"42","userName":"student","extra":1})", ops::kJamfPolicy,
       {"42", "student"}},
      {R"({"command":"public_key","kid":"k1","institution-id":"demo"})", ops::kPublicKey, {"demo", "k1"}},
      {R"({"command":"job_state","statusFile":"/s.json"})", ops::kJobState, {"/s.json"}},
      // refused
      {ops::writeAdminProperty("behavior", "disable-pre-deploy", "1"), nullptr, {}},
      {ops::writeAdminProperty("environment", "BaseUrl", "file:///etc/shadow"), nullptr, {}},
      {ops::writeAdminProperty("environment", "BaseUrl", "https://a\nb"), nullptr, {}},
      {R"({"command":"jamf_policy","policyID":"1; id","userName":"u"})", nullptr, {}},
      {R"({"command":"jamf_policy","policyID":"1","userName":"-rf"})", nullptr, {}},
      {R"({"command":"public_key","institution-id":"demo"})", nullptr, {}},
      {R"({"command":"base_url","institution-id":7})", nullptr, {}},
      {std::string(R"({"command":"move_download","source":"a)") + '\0' + R"(b"})", nullptr, {}},
      {R"({"command":"move_download","source":"a\u0000b"})", nullptr, {}},
      {R"({"command":"run_shell","line":"id"})", nullptr, {}},
      {R"({"command":["jamf_recon"]})", nullptr, {}},
      {R"([{"command":"jamf_recon"}])", nullptr, {}},
      {R"("jamf_recon")", nullptr, {}},
      {"jamf recon; id -u", nullptr, {}},
      {std::string(70, '[') + std::string(70, ']'), nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // checkRequest is static and only reads the text; it returns the named operation with its
    // checked fields, or nothing.
    const auto op = HelperService::checkRequest(c.text);
    // Refused cases include an unlisted property domain, a file URL, a URL with a newline, a
    // policy id with other text, and a user name starting with a dash. Also refused: a missing or
    // non-string member, a NUL raw or escaped, an unknown or non-string command, a non-object
    // document, text that is not JSON, and nesting 70 deep.
    if (c.name == nullptr) {
      EXPECT_FALSE(op.has_value()) << op->name;
      continue;
    }
    ASSERT_TRUE(op.has_value());
    // The policy case carries an extra member and is still accepted, so an extra member does not
    // cause a refusal there.
    EXPECT_EQ(op->name, c.name);
    // Fields follow the operation's own order, not the document's: the public key case lists kid
    // first yet yields the institution id, then kid.
    EXPECT_EQ(op->fields, c.fields);
  }
}

}  // namespace
