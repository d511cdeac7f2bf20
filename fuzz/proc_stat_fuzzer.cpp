// The start time read from /proc/<pid>/stat, which tells a running application from a
// later process that got its pid. The command name in the file is the process's own
// choice, so the text is not ours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/linux/ProcStat.h"

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view stat(reinterpret_cast<const char*>(data), size);
  const auto start = lv::startTimeFromStat(stat);
  if (!start) return 0;
  // Whatever the name holds, another name before the same fields gives the same time.
  const auto close = stat.rfind(')');
  LV_FUZZ_CHECK(close != std::string_view::npos);
  const std::string renamed = "1 (a) b)" + std::string(stat.substr(close + 1));
  LV_FUZZ_CHECK(lv::startTimeFromStat(renamed) == start);
  return 0;
}
