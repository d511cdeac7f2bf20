#pragma once
#include <filesystem>
#include <system_error>

namespace lv {

// The file of the running program, links resolved (".../X.app/Contents/MacOS/X" in a
// bundle). Empty with `ec` set when the system cannot tell.
std::filesystem::path runningExecutable(std::error_code& ec);
// The same, throwing std::filesystem::filesystem_error.
std::filesystem::path runningExecutable();

// The bundle the running program lies in: three levels above the executable.
std::filesystem::path runningBundle();

}  // namespace lv
