/*
 * Writes one warning naming the environment variables a client dropped, comma-separated, and
 * flushes the logger.
 */
#include "core/exec/EnvironmentReport.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/log/Log.h"

namespace lv {

void logDroppedEnvironment(const std::vector<std::string>& names) {
  LV_LOG_WARN("Starting again without these variables, which a client of root may not carry: {}",
              fmt::join(names, ", "));
  // Flushing writes the warning now, before the client starts again, instead of leaving it in the
  // logger's buffer.
  log::logger()->flush();
}

}  // namespace lv
