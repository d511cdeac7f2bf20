// An installer package as the updater reads it before trusting it: a zip archive whose
// members make the signed manifest and whose last member may be the signature. The input
// is the package file; its manifest is read and its signature checked against a trust
// anchor that signed nothing of it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/crypto/PackageSignature.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto package = lv::fuzz::scratchFolder() / "package.pkg";
  lv::fuzz::writeFile(package, std::string_view(reinterpret_cast<const char*>(data), size));
  std::string error;
  const auto manifest = lv::readPackageManifest(package, error);
  LV_FUZZ_CHECK(manifest.has_value() == error.empty());
  if (manifest) {
    // One line per member, each ending in a line break.
    LV_FUZZ_CHECK(manifest->text.empty() || manifest->text.back() == '\n');
  }
  // No anchor file: the check must refuse, whatever the package holds.
  const auto check = lv::checkPackageSignature(package, {lv::fuzz::scratchFolder() / "no-anchor.pem", "TEAMID"});
  LV_FUZZ_CHECK(!check.trusted && !check.reason.empty());
  return 0;
}
