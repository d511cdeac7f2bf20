// Property lists from outside (bundles' Info.plist, configuration files, tool output), XML
// or binary, read into JSON values and written back as XML.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/PropertyList.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto value = lv::plist::parse(input);
  if (!value) return 0;
  const auto xml = lv::plist::toXml(*value);
  if (!xml) return 0;
  // What was written is read again, as the next reader of a rewritten file would.
  if (const auto again = lv::plist::parse(*xml)) (void)lv::plist::toXml(*again);
  return 0;
}
