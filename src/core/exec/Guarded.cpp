/*
 * Runs another component's handler in a try block; only exceptions derived from std::exception are
 * caught and logged, and anything else thrown still reaches the caller.
 */
#include "core/exec/Guarded.h"

#include <exception>

#include "core/log/Log.h"
#include "core/log/StackTrace.h"

namespace lv {

void runGuarded(const std::function<void()>& handler, const char* what) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while {}. Reason: {} Trace: {}", what, e.what(), stackTrace());
  }
}

}  // namespace lv
