/*
 * Calls a handler, skipping an empty one, and logs a std::exception it throws together with the
 * `what` context instead of letting it propagate.
 */
#include "Guarded.h"

#include <exception>

#include "Log.h"
#include "StackTrace.h"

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
