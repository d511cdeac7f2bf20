#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace lv {

// One entry met by walkDirectory, valid for that visit only. Its path is made only when
// asked for: a walk meets far more entries than it enters.
struct DirectoryEntry {
  const std::filesystem::path& folder;  // the folder that holds it
  std::string_view name;
  bool isDirectory = false;  // a real directory; a symbolic link never counts as one
  std::filesystem::path path() const { return folder / name; }
};

enum class WalkStep { Descend, SkipContents, Stop };

// Walks `top` depth first, entries in the order the file system gives them, hidden ones
// included, like the Mac's directory enumerator that skips package descendants: the contents
// of packages (bundles) are never visited, and symbolic links are not followed. `visit` sees
// every entry and decides whether a directory's contents are visited. A folder that cannot be
// read goes to `onError` (with its path and errno) and the walk goes on.
// Returns false when `visit` stopped the walk.
bool walkDirectory(const std::filesystem::path& top,
                   const std::function<WalkStep(const DirectoryEntry&)>& visit,
                   const std::function<void(const std::filesystem::path&, int error)>& onError);

// Whether a directory of this name is a package (".app", ".bundle", ".framework", ...).
bool isPackageDirectoryName(std::string_view name);

}  // namespace lv
