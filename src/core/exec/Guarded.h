#pragma once
#include <functional>

namespace lv {

// Runs a handler handed in by another component; an exception from it is logged as
// "Exception caught while <what>. Reason: ... Trace: ..." and goes no further.
// An empty handler does nothing.
void runGuarded(const std::function<void()>& handler, const char* what);

}  // namespace lv
