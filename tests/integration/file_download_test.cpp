// Downloads into files over real HTTP from hubsim: where the body goes, what stays behind
// when a download fails, and how a finished one takes its destination's name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/net/FileDownload.h"
#include "core/net/FreeSpace.h"
#include "core/net/HttpClient.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using test::Hubsim;
using test::TempRoot;

// Each test gets a fresh temporary root with its own plain HTTP hubsim, an empty Downloads folder
// and book.epub already served.
class FileDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hubsim_ = std::make_unique<Hubsim>(root_ / "/hubsim", false);
    fs::create_directories(folder());
    std::ofstream(served("book.epub"), std::ios::binary) << body_;
  }

  fs::path folder() const { return root_ / "/Users/student/Downloads"; }
  fs::path served(const std::string& name) const { return hubsim_->stateDir() / "files" / name; }
  std::string url(const std::string& name) const { return hubsim_->url() + "/files/" + name; }
  std::vector<std::string> namesInFolder() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder())) names.push_back(entry.path().filename().string());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempRoot root_;
  std::unique_ptr<Hubsim> hubsim_;
  // 100000 bytes of 'e' followed by "end", 100003 bytes in all, so a copy that is cut short or
  // shifted differs at its tail.
  const std::string body_ = std::string(100000, 'e') + "end";
};

TEST_F(FileDownloadTest, FinishedDownloadTakesTheNameAsAPrivateFile) {
  auto download = FileDownload::fetch(url("book.epub"), folder() / "book.epub");
  ASSERT_EQ(download.failure(), FileDownload::Failure::None) << download.reason();
  EXPECT_EQ(download.statusCode(), 200);
  // Until placed, the body is under a name of its own beside the destination.
  EXPECT_EQ(download.partialFile().parent_path(), folder());
  EXPECT_EQ(contents(download.partialFile()), body_);
  EXPECT_FALSE(fs::exists(folder() / "book.epub"));

  // place returns an error code that tests as false when there was no error; the next test
  // compares it with std::errc values.
  EXPECT_FALSE(download.place(FileDownload::Existing::Keep));
  EXPECT_EQ(contents(folder() / "book.epub"), body_);
  struct stat st{};
  ASSERT_EQ(::stat((folder() / "book.epub").c_str(), &st), 0);
  // The 0777 mask keeps only the permission bits; 0600 is read and write for the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"book.epub"});
}

TEST_F(FileDownloadTest, KeepRefusesAnExistingFileAndReplaceTakesItsPlace) {
  std::ofstream(folder() / "book.epub") << "earlier";
  auto kept = FileDownload::fetch(url("book.epub"), folder() / "book.epub");
  ASSERT_EQ(kept.failure(), FileDownload::Failure::None);
  // With Keep, an existing destination gives file_exists and the earlier content stays; the folder
  // listing then shows that the downloaded body was removed rather than left under its own name.
  EXPECT_EQ(kept.place(FileDownload::Existing::Keep), std::errc::file_exists);
  EXPECT_EQ(contents(folder() / "book.epub"), "earlier");
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"book.epub"}) << "the refused download is gone";

  auto replacing = FileDownload::fetch(url("book.epub"), folder() / "book.epub");
  ASSERT_EQ(replacing.failure(), FileDownload::Failure::None);
  EXPECT_FALSE(replacing.place(FileDownload::Existing::Replace));
  EXPECT_EQ(contents(folder() / "book.epub"), body_);
}

TEST_F(FileDownloadTest, ALinkAtTheDestinationIsNeverFollowed) {
  const fs::path elsewhere = root_.write("/etc/important", "keep me");
  // The destination name is a link to a file outside the folder; neither placement may write
  // through it.
  fs::create_symlink(elsewhere, folder() / "book.epub");
  auto kept = FileDownload::fetch(url("book.epub"), folder() / "book.epub");
  EXPECT_EQ(kept.place(FileDownload::Existing::Keep), std::errc::file_exists);
  auto replacing = FileDownload::fetch(url("book.epub"), folder() / "book.epub");
  // Replace puts the downloaded file where the link was: the name is no longer a link and the
  // linked file keeps "keep me".
  EXPECT_FALSE(replacing.place(FileDownload::Existing::Replace));
  EXPECT_FALSE(fs::is_symlink(folder() / "book.epub"));
  EXPECT_EQ(contents(folder() / "book.epub"), body_);
  EXPECT_EQ(contents(elsewhere), "keep me");
}

TEST_F(FileDownloadTest, FailuresSayWhyAndLeaveNothingBehind) {
  std::ofstream(folder() / "book.epub") << "earlier";
  // Every answer stops at byte 1000, the ones that take the download up again too.
  hubsim_->fault("download", {"interrupt-after=1000"});
  ManualClock clock;
  // The 206 expected for this download shows that a later request asked for the rest of the body,
  // and its answer is the status kept.
  const auto interrupted = FileDownload::fetch(url("book.epub"), folder() / "book.epub", {.clock = &clock});
  hubsim_->clearFaults();
  // The flag is set before the fetch begins, so the download is cancelled from the start; its
  // status is not checked because it depends on how far it got.
  const std::atomic<bool> cancelled{true};
  const auto stopped = FileDownload::fetch(url("book.epub"), folder() / "book.epub", {.cancel = &cancelled});
  const auto missing = FileDownload::fetch(url("nothing.epub"), folder() / "book.epub");
  // The parent folder "gone" does not exist, so the failure is Create, no HTTP status is recorded
  // (0), and the reason is the system's text for ENOENT.
  const auto noFolder = FileDownload::fetch(url("book.epub"), folder() / "gone/book.epub");

  struct Case {
    const char* name;
    const FileDownload& download;
    FileDownload::Failure failure;
    long status;  // -1: whatever came
  };
  const Case cases[] = {
      {"connection closed within the body", interrupted, FileDownload::Failure::Transfer, 206},
      {"cancelled", stopped, FileDownload::Failure::Transfer, -1},
      {"not found", missing, FileDownload::Failure::Status, 404},
      {"no folder", noFolder, FileDownload::Failure::Create, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.download.failure(), c.failure) << c.name;
    if (c.status >= 0) EXPECT_EQ(c.download.statusCode(), c.status) << c.name;
    // Only a Status failure has an empty reason, since the HTTP code carries its meaning; every
    // other failure must come with text.
    EXPECT_EQ(c.download.reason().empty(), c.failure == FileDownload::Failure::Status) << c.name;
  }
  EXPECT_EQ(noFolder.reason(), std::strerror(ENOENT));
  // After four failed downloads the folder still holds just the earlier book.epub, unchanged, so
  // none of them left a partial file.
  EXPECT_EQ(namesInFolder(), std::vector<std::string>{"book.epub"});
  EXPECT_EQ(contents(folder() / "book.epub"), "earlier");
}

// The body goes to disk in large writes; every byte arrives in order however the writes
// fall, and a disk that takes none of them fails the download, even when the only write is
// the last one.
TEST_F(FileDownloadTest, LargeBodiesArriveWholeAndAFullDiskFailsTheDownload) {
  // 3 MiB plus 7 bytes, 3145735 in all, which is not a multiple of any power of two above 1, so
  // the body cannot end on a write boundary of that size.
  std::string large(3 * 1024 * 1024 + 7, '\0');
  // Byte i is the low byte of i*7 + i/4093; the second term changes every 4093 bytes, so a block
  // written at the wrong offset differs. For i = 4093 the value is 28651 + 1 = 28652, whose low
  // byte is 236.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 + i / 4093);
  std::ofstream(served("large.dmg"), std::ios::binary) << large;
  auto whole = FileDownload::fetch(url("large.dmg"), folder() / "large.dmg");
  ASSERT_EQ(whole.failure(), FileDownload::Failure::None) << whole.reason();
  EXPECT_EQ(contents(whole.partialFile()), large);

  for (const char* name : {"book.epub", "large.dmg"}) {
    SCOPED_TRACE(name);
    // On Linux every write to /dev/full fails with ENOSPC, so no byte of either body can be
    // stored.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    // The client is called directly on the descriptor, without FileDownload and its partial file,
    // so the failure seen is the write error itself.
    const auto result = HttpClient::download(url(name), full, nullptr, 60, nullptr);
    ::close(full);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(*result.error, kDiskFullText);
    // A full disk is reported twice, as the fixed kDiskFullText message and as the diskFull flag,
    // and both must be set.
    EXPECT_TRUE(result.diskFull);
  }
}

}  // namespace
}  // namespace lv
