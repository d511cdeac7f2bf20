#pragma once
#include <string>

namespace lv {

// The call stack of the caller, one frame a line, for "... Reason: {} Trace: {}" lines.
std::string stackTrace();

}  // namespace lv
