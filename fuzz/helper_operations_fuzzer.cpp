// The request text a verified client sends the root helper, read as the helper reads it:
// the command document (NUL, depth, JSON object), the operation it names, each parameter's
// type and the operation's own checks, up to the point where the helper would carry the
// operation out. Nothing is run (HelperService::checkRequest). What is accepted must be
// exactly what the checks promise, and every document the agent writes must be accepted.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "core/helper/RootOperations.h"
#include "helper/HelperService.h"

namespace {

namespace ops = lv::root_operations;
using lv::helper::HelperService;

const std::vector<std::string> kWords = {
    "command", "section", "key", "value", "institution-id", "kid", "source", "policyID", "userName", "fileUrl",
    "bundleId", "appName", "statusFile", ops::kCreateAdminConfig, ops::kWriteAdminProperty, ops::kBaseUrl,
    ops::kPublicKey, ops::kRemoveKeyCache, ops::kMoveDownload, ops::kOsMarketingName, ops::kJamfVersion,
    ops::kJamfCheckConnection, ops::kJamfPolicy, ops::kJamfRecon, ops::kTpcDownload, ops::kExternalDownload,
    ops::kInstallLicensedDmg, ops::kJobState, "environment", "BaseUrl", "CentralApi", "https://hub.example/",
    "http://", "ftp://x", "1234", "12345678901", "-id", "student", "-rf", "app.dmg", "../../etc/passwd",
    "/Users/student/Downloads/app.dmg", "id -u; true", ""};

bool digits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

bool control(const std::string& s) {
  return std::ranges::any_of(s, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// What the helper promises about an operation it accepted.
void checkAccepted(const std::string& text, const HelperService::CheckedOperation& op) {
  const auto& all = ops::names();
  LV_FUZZ_CHECK(op.name == ops::kJobState || std::ranges::find(all, std::string_view(op.name)) != all.end());
  if (op.name != ops::kJobState) LV_FUZZ_CHECK(ops::isOperationDocument(text));
  for (const auto& field : op.fields) LV_FUZZ_CHECK(field.find('\0') == std::string::npos);
  if (op.name == ops::kJamfPolicy) {
    LV_FUZZ_CHECK(op.fields.size() == 2 && digits(op.fields[0]));
    LV_FUZZ_CHECK(op.fields[1].empty() || op.fields[1].front() != '-');
  }
  if (op.name == ops::kWriteAdminProperty) {
    LV_FUZZ_CHECK(op.fields.size() == 3);
    const auto& writable = ops::writableAdminProperties();
    LV_FUZZ_CHECK(std::ranges::any_of(writable, [&](const auto& p) {
      return p.section == op.fields[0] && p.key == op.fields[1];
    }));
    const auto& value = op.fields[2];
    LV_FUZZ_CHECK(!control(value));
    LV_FUZZ_CHECK(value.empty() || value.starts_with("https://") || value.starts_with("http://"));
    // The agent's own document for the same property is accepted with the same parameters.
    const auto again = HelperService::checkRequest(ops::writeAdminProperty(op.fields[0], op.fields[1], value));
    LV_FUZZ_CHECK(again && again->name == op.name && again->fields == op.fields);
  }
  if (op.name == ops::kMoveDownload) {
    LV_FUZZ_CHECK(op.fields.size() == 1);
    const auto again = HelperService::checkRequest(ops::moveDownload(op.fields[0]));
    LV_FUZZ_CHECK(again && again->fields == op.fields);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  lv::fuzz::quietLogger();
  // The documents the agent sends without parameters are accepted as they are.
  for (const auto& document : {ops::removeKeyCache(), ops::osMarketingName(), ops::jamfVersion(),
                               ops::jamfCheckConnection()}) {
    const auto op = HelperService::checkRequest(document);
    LV_FUZZ_CHECK(op && op->fields.empty());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto op = HelperService::checkRequest(text)) checkAccepted(text, *op);
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutateJson(input, s, kWords);
  });
}
