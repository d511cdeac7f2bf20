#pragma once
#include <filesystem>
#include <system_error>

namespace lv {

// A root as one absolute path without a trailing "/": "", "/" and "/tmp/r/" name "/" and
// "/tmp/r". Header-only, so the URL hand-off can take it without the rest of the paths.
inline std::filesystem::path normalisedRoot(const std::filesystem::path& root) {
  std::error_code ec;
  std::filesystem::path absolute = root.empty() ? std::filesystem::path("/") : std::filesystem::absolute(root, ec);
  if (ec) absolute = root;
  absolute = absolute.lexically_normal();
  if (!absolute.has_filename() && absolute != absolute.root_path()) absolute = absolute.parent_path();
  return absolute;
}

}  // namespace lv
