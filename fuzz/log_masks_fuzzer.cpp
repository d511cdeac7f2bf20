// The masks every log line that may carry credentials passes through; their input is
// whatever arrived from outside (request text, Hub replies, tool output). Run with a
// -timeout so that a pattern that makes them slow shows up as a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "FuzzSupport.h"
#include "core/config/Utilities.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Names are masked character for character.
  const auto named = lv::Utilities::hideUsername(input);
  LV_FUZZ_CHECK(named.size() == input.size());
  const auto both = lv::Utilities::hideUsername(lv::Utilities::hidePassword(input));
  (void)lv::Utilities::hidePassword(named);
  (void)both;
  return 0;
}
