// The Hub's versioning document as the agent, the updater and the client updates read it:
// each product's entry, its minimum version, installation type and installer URL; and the
// version comparison the minimum goes through, on every text the document holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "core/models/VersionCompare.h"
#include "core/models/VersioningDocument.h"

namespace {

using nlohmann::json;

const std::vector<std::string> kProducts = {lv::versioning::kAgentProduct, "vmware-view-mac", "parallels-rdp-mac",
                                            "microsoft-wvd-mac"};
const std::vector<std::string> kWords = {
    "app-manager-mac", "vmware-view-mac", "parallels-rdp-mac", "microsoft-wvd-mac", "minimum-version",
    "installation-type", "pre-deploy", "on-demand", "download-urls", "x64", "arm64", "1.0.0", "2.10.3",
    "10.0.0.1", "1.0a", "0", "", "https://hub.example/client.pkg"};

int sign(int n) { return (n > 0) - (n < 0); }

void checkComparison(const std::string& a, const std::string& b) {
  const int ab = lv::compareVersions(a, b);
  LV_FUZZ_CHECK(sign(ab) == -sign(lv::compareVersions(b, a)));
  LV_FUZZ_CHECK(lv::isVersion(a, b) == (ab >= 0));
  if (a == b) LV_FUZZ_CHECK(ab == 0);
}

void texts(const json& value, std::vector<std::string>& out) {
  if (out.size() >= 16) return;
  if (value.is_string()) out.push_back(value.get<std::string>());
  if (value.is_object() || value.is_array())
    for (const auto& child : value) texts(child, out);
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const json document = json::parse(input, nullptr, false);
  if (document.is_discarded()) {
    // Any bytes at all may be compared: the installed version comes from a bundle.
    const auto half = input.size() / 2;
    checkComparison(input.substr(0, half), input.substr(half));
    return 0;
  }
  std::vector<std::string> found;
  for (const auto& product : kProducts) {
    const json* entry = lv::versioning::productEntry(document, product);
    if (entry == nullptr) continue;
    LV_FUZZ_CHECK(entry->is_object());
    const auto minimum = lv::versioning::minimumVersion(*entry);
    (void)lv::versioning::installationType(*entry);
    (void)lv::versioning::installerUrl(*entry);
    if (minimum) found.push_back(*minimum);
  }
  texts(document, found);
  for (const auto& a : found) {
    LV_FUZZ_CHECK(lv::isVersion(a, std::nullopt));
    LV_FUZZ_CHECK(!lv::isVersion(std::nullopt, a));
    for (const auto& b : found) checkComparison(a, b);
  }
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                               unsigned seed) {
  return lv::fuzz::mutate(data, size, maxSize, seed, [](const std::string& input, unsigned s) {
    return lv::fuzz::mutateJson(input, s, kWords);
  });
}
