// The walk keeps the entries of the folders on its way down in buffers shared by every
// level and kept by the thread between walks: each entry must still read right after the
// levels below it have grown them, after a walk started from a visit, and after a visit
// that threw.
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/DirectoryWalk.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

using lv::DirectoryEntry;
using lv::WalkStep;
using lv::test::TempRoot;

// Folders wide and deep, with names long enough that a deeper folder grows the buffers
// while the ones above it are half visited; a bundle whose insides are never visited.
void makeTree(const TempRoot& root, const std::string& top) {
  for (int i = 0; i < 40; ++i) root.write(top + "/file-" + std::to_string(i), "");
  for (int d = 0; d < 3; ++d) {
    std::string folder = top + "/folder-" + std::to_string(d);
    for (int depth = 0; depth < 3; ++depth) {
      for (int i = 0; i < 200; ++i)
        root.write(folder + "/" + std::string(60, static_cast<char>('a' + depth)) + "-" + std::to_string(i), "");
      folder += "/deeper-" + std::to_string(depth);
    }
  }
  root.write(top + "/Tool.app/Contents/Info.plist", "");
}

// Every path below `top` a walk should meet: all of them but the insides of the bundle.
std::set<fs::path> expectedPaths(const fs::path& top) {
  std::set<fs::path> paths;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    paths.insert(it->path());
    if (it->path().extension() == ".app") it.disable_recursion_pending();
  }
  return paths;
}

struct Visit {
  fs::path path;
  std::string name;
  bool isDirectory;
};

std::vector<Visit> walkAll(const fs::path& top, const std::function<void()>& duringFirstVisit = nullptr) {
  std::vector<Visit> visits;
  lv::walkDirectory(
      top,
      [&](const DirectoryEntry& entry) {
        visits.push_back({entry.path(), std::string(entry.name), entry.isDirectory});
        if (visits.size() == 1 && duringFirstVisit) duringFirstVisit();
        return WalkStep::Descend;
      },
      nullptr);
  return visits;
}

// Each path once, named as it is, and depth first: whatever lies below a folder comes right
// after the folder.
void expectWholeWalk(const std::vector<Visit>& visits, const fs::path& top) {
  std::set<fs::path> seen;
  for (std::size_t i = 0; i < visits.size(); ++i) {
    const Visit& v = visits[i];
    EXPECT_EQ(v.name, v.path.filename().string());
    EXPECT_TRUE(seen.insert(v.path).second) << v.path;
    EXPECT_EQ(v.isDirectory, fs::is_directory(fs::symlink_status(v.path))) << v.path;
    if (i > 0 && v.path.parent_path() != top) {
      // Its folder is the entry before it, or the folder of an entry before it.
      bool inside = false;
      for (fs::path up = visits[i - 1].path; !up.empty() && up != top; up = up.parent_path())
        if (up == v.path.parent_path()) inside = true;
      EXPECT_TRUE(inside) << v.path << " after " << visits[i - 1].path;
    }
  }
  EXPECT_EQ(seen, expectedPaths(top));
}

TEST(DirectoryWalk, DeepAndWideTreesReadRightAtEveryLevel) {
  TempRoot root;
  makeTree(root, "/Tree");
  const auto visits = walkAll(root / "/Tree");
  EXPECT_GT(visits.size(), 1800u);
  expectWholeWalk(visits, root / "/Tree");
  // The thread's buffers, now grown, serve the next walk as well.
  expectWholeWalk(walkAll(root / "/Tree"), root / "/Tree");
}

TEST(DirectoryWalk, AWalkStartedFromAVisitWalksItsOwnTree) {
  TempRoot root;
  makeTree(root, "/Outer");
  makeTree(root, "/Inner");
  std::vector<Visit> inner;
  const auto outer = walkAll(root / "/Outer", [&] { inner = walkAll(root / "/Inner"); });
  expectWholeWalk(outer, root / "/Outer");
  expectWholeWalk(inner, root / "/Inner");
}

TEST(DirectoryWalk, AVisitThatThrowsLeavesTheNextWalkWhole) {
  TempRoot root;
  makeTree(root, "/Tree");
  int visited = 0;
  EXPECT_THROW(lv::walkDirectory(
                   root / "/Tree",
                   [&](const DirectoryEntry&) {
                     if (++visited == 500) throw std::runtime_error("visit failed");
                     return WalkStep::Descend;
                   },
                   nullptr),
               std::runtime_error);
  expectWholeWalk(walkAll(root / "/Tree"), root / "/Tree");
}

TEST(DirectoryWalk, StopEndsTheWalkAtOnce) {
  TempRoot root;
  makeTree(root, "/Tree");
  std::size_t visited = 0;
  const bool finished = lv::walkDirectory(
      root / "/Tree",
      [&](const DirectoryEntry& entry) {
        ++visited;
        return entry.name.starts_with("deeper-") ? WalkStep::Stop : WalkStep::Descend;
      },
      nullptr);
  EXPECT_FALSE(finished);
  EXPECT_LT(visited, walkAll(root / "/Tree").size());
  expectWholeWalk(walkAll(root / "/Tree"), root / "/Tree");
}

}  // namespace
