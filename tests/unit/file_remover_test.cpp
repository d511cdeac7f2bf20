// Removing installation files: every kind of path goes, links and other names of a file are
// left as they were, and a large file's space is given back without holding the caller.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/FileRemover.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;
using lv::test::TempRoot;

namespace {

const std::string kLarge(3 << 20, 'x');

bool present(const fs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(FileRemover, RemovesEveryKindOfPathAndNothingElse) {
  struct Case {
    const char* name;
    std::function<fs::path(const TempRoot&)> make;  // returns the path to remove
    std::function<void(const TempRoot&)> untouched;  // what must stay as it was
  };
  const Case cases[] = {
      {"large file", [](const TempRoot& r) { return r.write("/d/Big.dmg", kLarge); }, nullptr},
      {"small file", [](const TempRoot& r) { return r.write("/d/small.pkg", "pkg"); }, nullptr},
      {"folder with a large file",
       [](const TempRoot& r) {
         r.write("/d/Big.app/Contents/MacOS/big", kLarge);
         return r / "/d/Big.app";
       },
       nullptr},
      {"link to a large file",
       [](const TempRoot& r) {
         r.write("/keep/target.dmg", kLarge);
         fs::create_symlink(r / "/keep/target.dmg", r / "/d/link.dmg");
         return r / "/d/link.dmg";
       },
       [](const TempRoot& r) { EXPECT_EQ(r.read("/keep/target.dmg"), kLarge); }},
      {"large file with a second name",
       [](const TempRoot& r) {
         const fs::path file = r.write("/d/Big.dmg", kLarge);
         fs::create_hard_link(file, r / "/keep/other-name.dmg");
         return file;
       },
       [](const TempRoot& r) { EXPECT_EQ(r.read("/keep/other-name.dmg"), kLarge); }},
      {"pipe", [](const TempRoot& r) {
         const fs::path pipe = r / "/d/pipe";
         EXPECT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
         return pipe;
       }, nullptr},
      {"missing path", [](const TempRoot& r) { return r / "/d/missing.dmg"; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempRoot root;
    fs::create_directories(root / "/d");
    fs::create_directories(root / "/keep");
    const fs::path path = c.make(root);
    {
      lv::FileRemover remover;
      remover.removeAll(path);
      // The name is gone when the call returns, not only once the space is back.
      EXPECT_FALSE(present(path));
    }
    EXPECT_FALSE(present(path));
    EXPECT_TRUE(fs::is_directory(root / "/d"));
    if (c.untouched) c.untouched(root);
  }
}

TEST(FileRemover, ManyLargeFilesInARow) {
  TempRoot root;
  lv::FileRemover remover;
  for (int i = 0; i < 20; ++i) {
    const fs::path file = root.write("/d/" + std::to_string(i) + ".dmg", kLarge);
    remover.removeAll(file);
    EXPECT_FALSE(present(file));
  }
  EXPECT_TRUE(fs::is_empty(root / "/d"));
}

}  // namespace
