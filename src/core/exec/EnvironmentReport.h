#pragma once
#include <string>
#include <vector>

namespace lv {

// Logs the variables a client dropped from its environment before it started again.
void logDroppedEnvironment(const std::vector<std::string>& names);

}  // namespace lv
