// The section reader that finds the property lists embedded in an executable (the helper's
// Info.plist and launchd plist, read to check a helper before it is installed). The input
// is the executable file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "core/helper/EmbeddedPlist.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto file = lv::fuzz::scratchFolder() / "executable";
  lv::fuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
  for (const char* name : {lv::kInfoPlistSection, lv::kLaunchdPlistSection, ".shstrtab", ""}) {
    const auto section = lv::readElfSection(file, name);
    // A section lies inside the file.
    if (section) LV_FUZZ_CHECK(section->size() <= size);
    const auto plist = lv::readEmbeddedPlist(file, name);
    if (plist) LV_FUZZ_CHECK(section.has_value() && plist->is_object());
  }
  return 0;
}
