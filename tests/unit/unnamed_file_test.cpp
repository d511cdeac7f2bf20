// A file without a name until it is complete: a writer killed halfway leaves nothing; put
// in place it replaces the old file, never writing through a link at its name.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/AtomicFile.h"
#include "platform/UnnamedFile.h"
#include "support/TempRoot.h"

namespace fs = std::filesystem;

namespace {

// Counts everything in the folder, hidden dot-names included, so a leftover temporary such as
// ".data.*" would show up.
std::size_t entries(const fs::path& folder) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// Reads the whole file as text; a file that cannot be opened reads as an empty string.
std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A temporary folder plus a directory descriptor for it, since UnnamedFile::create takes the
// folder as a descriptor, not a path.
struct Folder {
  lv::test::TempRoot root;
  fs::path path = root.path() / "folder";
  int fd = -1;
  Folder() {
    fs::create_directories(path);
    // O_DIRECTORY makes the open fail unless the path is a directory.
    fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  ~Folder() { ::close(fd); }
};

TEST(UnnamedFile, AWriterKilledHalfwayLeavesNothing) {
  Folder folder;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto file = lv::UnnamedFile::create(folder.fd, ".data.", 0644);
    // Exit code 1 marks a failed setup, so the parent can tell it apart from the expected death by
    // signal.
    if (!file || ::write(file->fd(), "half", 4) != 4) _exit(1);
    ::raise(SIGKILL);
    // Reached only if raise returns; WIFSIGNALED below would then fail.
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Only a death by signal proves the writer never reached any cleanup of its own.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(entries(folder.path), 0u);

  // Dropped without a name, it goes too.
  { ASSERT_TRUE(lv::UnnamedFile::create(folder.fd, ".data.", 0644)); }
  // An UnnamedFile destroyed before linkAs must leave no entry either.
  EXPECT_EQ(entries(folder.path), 0u);
}

TEST(UnnamedFile, PutInPlaceItReplacesTheOldFileAndNeverALinksTarget) {
  Folder folder;
  std::ofstream(folder.root.path() / "target") << "keep";
  // "data" inside the folder is a link to a file outside it, whose contents must survive.
  fs::create_symlink(folder.root.path() / "target", folder.path / "data");
  auto file = lv::UnnamedFile::create(folder.fd, ".data.", 0640);
  ASSERT_TRUE(file);
  ASSERT_EQ(::write(file->fd(), "new", 3), 3);
  // The written but unlinked file has no entry yet.
  EXPECT_EQ(entries(folder.path), 1u);  // only the link so far
  ASSERT_TRUE(file->linkAs("data"));
  // The link itself is replaced by a regular file rather than followed.
  EXPECT_FALSE(fs::is_symlink(folder.path / "data"));
  EXPECT_EQ(contents(folder.path / "data"), "new");
  EXPECT_EQ(contents(folder.root.path() / "target"), "keep");
  // The mode given to create is the mode the named file ends up with.
  EXPECT_EQ(fs::status(folder.path / "data").permissions(), fs::perms(0640));
  EXPECT_EQ(entries(folder.path), 1u);
}

TEST(UnnamedFile, AReplacedFileLeavesNoTemporary) {
  Folder folder;
  const fs::path file = folder.path / "prefs.plist";
  ASSERT_TRUE(lv::replaceFileAtomically(file, "one", 0600));
  // The second call replaces an existing file, the case where a temporary could be left behind.
  ASSERT_TRUE(lv::replaceFileAtomically(file, "two", 0600));
  EXPECT_EQ(contents(file), "two");
  // Only the final file remains, with no temporary beside it.
  EXPECT_EQ(entries(folder.path), 1u);
}

}  // namespace
