#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace lv {

// Replaces a file as a whole: the bytes go to a new file in the same folder that has no
// name until it is complete (UnnamedFile; ".<name>.XXXXXX" where the file system cannot do
// that), which then takes the file's name by rename, never through a link. A replaced file keeps its mode, and its owner when root rewrites it; a new one
// gets `newMode`. False on failure, leaving the old file as it was.
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t newMode);

// Removes the temporary files a killed replacement of `path` left behind. Run at start,
// when no replacement can be under way.
void removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace lv
