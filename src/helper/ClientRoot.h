#pragma once
#include <filesystem>
#include <optional>

namespace lv::helper {

// The root a client process names the way our programs take it: its --root option (on
// its command line), else LUMIVANE_ROOT in the environment it was started with. Nothing
// when it names none, which for our programs means "/". `processDirectory` is the
// process's /proc folder, opened while the process was pinned.
std::optional<std::filesystem::path> rootNamedByProcess(int processDirectory);

}  // namespace lv::helper
