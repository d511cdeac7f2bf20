#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string_view>

namespace lv {

// Replaces a file as a whole: the bytes go to a temporary file created exclusively in the
// same folder (".<name>.XXXXXX", never through a link), which is then renamed over the
// file. A replaced file keeps its mode, and its owner when root rewrites it; a new one
// gets `newMode`. False on failure, leaving the old file as it was.
bool replaceFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t newMode);

// Removes the temporary files a killed replacement of `path` left behind. Run at start,
// when no replacement can be under way.
void removeStaleTemporaries(const std::filesystem::path& path);

}  // namespace lv
