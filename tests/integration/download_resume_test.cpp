// Downloads cut off on the way, over real HTTP from hubsim: taken up again with a guarded
// range request, or started over when the server cannot or must not continue; and bodies
// refused before a byte is written when the volume cannot take them.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/Sha256.h"
#include "core/net/FileDownload.h"
#include "core/net/FreeSpace.h"
#include "core/net/HttpClient.h"
#include "support/Hubsim.h"
#include "support/TempRoot.h"

namespace lv {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Hubsim;
using test::TempRoot;

std::string patterned(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // Byte i is (i * 31 + seed) XOR (i >> 11), truncated to char; the same seed always gives the
  // same bytes, and different seeds give different bodies.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + seed) ^ (i >> 11));
  return bytes;
}

// The whole file as a binary string; an empty string if it cannot be opened.
std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DownloadResumeTest : public ::testing::Test {
 protected:
  // client.dmg holds body_ and client-2.dmg holds other_, the file that the "then-file" fault
  // switches to.
  void SetUp() override {
    hubsim_ = std::make_unique<Hubsim>(root_ / "/hubsim", false);
    fs::create_directories(folder());
    fs::create_directories(hubsim_->stateDir() / "files");
    std::ofstream(served("client.dmg"), std::ios::binary) << body_;
    std::ofstream(served("client-2.dmg"), std::ios::binary) << other_;
  }

  fs::path folder() const { return root_ / "/downloads"; }
  fs::path served(const std::string& name) const { return hubsim_->stateDir() / "files" / name; }
  std::string url(const std::string& name) const { return hubsim_->url() + "/files/" + name; }
  // hubsim's record of requests to its download route, each with headers and status.
  json downloads() const { return hubsim_->requestsTo("download"); }
  // Returns "" when the request carried no such header.
  static std::string header(const json& request, const std::string& name) {
    return request["headers"].value(name, std::string());
  }

  TempRoot root_;
  std::unique_ptr<Hubsim> hubsim_;
  ManualClock clock_;
  // 2 MiB + 321 bytes, so 9/10 of it is 1887725 bytes after integer division, which is not a round
  // offset.
  const std::string body_ = patterned(2 * 1024 * 1024 + 321, 1);
  const std::string other_ = patterned(1024 * 1024 + 5, 2);
};

TEST_F(DownloadResumeTest, ACutDownloadResumesWithAGuardedRangeAndEndsByteIdentical) {
  const std::size_t cut = body_.size() * 9 / 10;
  hubsim_->fault("download", {"cut-at=" + std::to_string(cut)});
  const auto before = clock_.now();
  // Given the manual clock, the pause between attempts passes on that clock instead of real time.
  auto download = FileDownload::fetch(url("client.dmg"), folder() / "client.dmg", {.clock = &clock_});
  ASSERT_EQ(download.failure(), FileDownload::Failure::None) << download.reason();
  EXPECT_EQ(download.statusCode(), 206);
  // Moves the finished file into place, replacing any file already there; the test takes a false
  // result as success.
  ASSERT_FALSE(download.place(FileDownload::Existing::Replace));
  EXPECT_EQ(sha256HashOfFile(folder() / "client.dmg"), sha256HashOfData(body_));

  const auto requests = downloads();
  ASSERT_EQ(requests.size(), 2u) << requests.dump();
  EXPECT_EQ(header(requests[0], "Range"), "");
  EXPECT_EQ(header(requests[1], "Range"), "bytes=" + std::to_string(cut) + "-");
  // If-Range carries the first answer's validator, so the server sends a fresh 200 body instead of
  // a range if the file changed.
  EXPECT_FALSE(header(requests[1], "If-Range").empty()) << "the range is guarded by the first answer's validator";
  EXPECT_EQ(requests[1]["status"], 206);
  EXPECT_GT(clock_.now(), before) << "a pause before taking it up again";
}

// Whatever goes wrong with the range, the file ends as the server's whole current body.
TEST_F(DownloadResumeTest, ServersThatCannotContinueStartTheBodyOver) {
  const std::size_t cut = body_.size() * 9 / 10;
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    const std::string* expected;
    const char* secondRange;  // the Range header of the second request
    int secondStatus;
  };
  const std::string at = "cut-at=" + std::to_string(cut);
  const std::string range = "bytes=" + std::to_string(cut) + "-";
  // A changed file gets a 200 with the new body although a range was asked for; a server without
  // ranges ignores the Range; with no validator, no Range is sent at all.
  const Case cases[] = {
      {"the file changed between the answers", {at, "then-file=client-2.dmg"}, &other_, range.c_str(), 200},
      {"no range support", {at, "no-ranges=true"}, &body_, range.c_str(), 200},
      {"no validator to guard a range", {at, "no-validator=true"}, &body_, "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Faults and the request log are cleared so that each case sees exactly two requests of its
    // own.
    hubsim_->clearFaults();
    hubsim_->cli({"requests", "--clear"});
    hubsim_->fault("download", c.faults);
    auto download = FileDownload::fetch(url("client.dmg"), folder() / "client.dmg", {.clock = &clock_});
    ASSERT_EQ(download.failure(), FileDownload::Failure::None) << download.reason();
    // place is never called, so the result is read from the partial file.
    EXPECT_EQ(contents(download.partialFile()), *c.expected);

    const auto requests = downloads();
    ASSERT_EQ(requests.size(), 2u) << requests.dump();
    EXPECT_EQ(header(requests[1], "Range"), c.secondRange);
    EXPECT_EQ(requests[1]["status"], c.secondStatus);

    // The same through the routine the agent uses, with its hash (another set of faults, so
    // hubsim cuts again).
    hubsim_->clearFaults();
    auto again = c.faults;
    again.push_back("round=2");
    hubsim_->fault("download", again);
    // The agent's own download hashes what arrives: after a restart only the new body counts.
    Sha256 received;
    HttpClient::DownloadEvents events;
    events.data = [&](std::string_view bytes) { received.update(bytes); };
    events.restart = [&] { received.reset(); };
    const auto partial = folder() / "agent.part";
    // A fresh, truncated file that HttpClient::download writes into through the descriptor.
    const int fd = ::open(partial.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto result = HttpClient::download(url("client.dmg"), fd, {.events = &events, .clock = &clock_});
    ::close(fd);
    EXPECT_FALSE(result.error) << *result.error;
    // Two attempts: the cut one and the one that finishes the body.
    EXPECT_EQ(result.attempts, 2);
    EXPECT_EQ(received.hexDigest(), sha256HashOfData(*c.expected));
    EXPECT_EQ(contents(partial), *c.expected);
  }
}

TEST_F(DownloadResumeTest, ResumesAreFewAndEndAtTheDeadline) {
  // Every answer is interrupted, so the download never completes.
  hubsim_->fault("download", {"interrupt-after=100000"});
  auto endless = FileDownload::fetch(url("client.dmg"), folder() / "client.dmg", {.clock = &clock_});
  EXPECT_EQ(endless.failure(), FileDownload::Failure::Transfer);
  // Four requests, the first attempt and three resumes, then it fails as a transfer failure.
  EXPECT_EQ(downloads().size(), 4u) << "the first attempt and 3 more";

  hubsim_->cli({"requests", "--clear"});
  auto late = FileDownload::fetch(url("client.dmg"), folder() / "client.dmg",
                                  {.clock = &clock_, .deadline = Clock::Duration(500)});
  EXPECT_EQ(late.failure(), FileDownload::Failure::Transfer);
  EXPECT_EQ(downloads().size(), 2u) << "no attempt would start after the flow's deadline";
  // A failed fetch leaves nothing in the downloads folder.
  EXPECT_TRUE(fs::is_empty(folder()));
}

// A small volume of its own (tmpfs, so the test needs root).
class SmallVolumeTest : public DownloadResumeTest {
 protected:
  void SetUp() override {
    DownloadResumeTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small volume needs root";
    volume_ = root_ / "/volume";
    fs::create_directories(volume_);
    // A 2 MiB tmpfs, so the free space is small and known.
    if (::mount("tmpfs", volume_.c_str(), "tmpfs", 0, "size=2m") != 0) GTEST_SKIP() << "tmpfs cannot be mounted here";
    mounted_ = true;
  }
  void TearDown() override {
    // MNT_DETACH unmounts lazily, even if something still holds the volume open.
    if (mounted_) ::umount2(volume_.c_str(), MNT_DETACH);
  }
  fs::path volume_;
  bool mounted_ = false;
};

TEST_F(SmallVolumeTest, ABodyThatWouldNotFitFailsBeforeAnythingIsWritten) {
  // Larger than the volume; and one that would fit but leave less than 5 % of it free.
  std::ofstream(served("nearly.dmg"), std::ios::binary) << patterned(2 * 1024 * 1024 - 40 * 1024, 3);
  for (const char* name : {"client.dmg", "nearly.dmg"}) {
    SCOPED_TRACE(name);
    // client.dmg is 2 MiB + 321 bytes, larger than the whole volume.
    auto download = FileDownload::fetch(url(name), volume_ / name, {.clock = &clock_});
    EXPECT_EQ(download.failure(), FileDownload::Failure::DiskFull);
    EXPECT_EQ(download.reason(), kDiskFullText);
    EXPECT_TRUE(fs::is_empty(volume_)) << "nothing written";
  }
  // One request per body: each is refused on its first answer with no retry.
  EXPECT_EQ(downloads().size(), 2u) << "refused at once, never tried again";

  std::ofstream(served("small.dmg"), std::ios::binary) << patterned(512 * 1024, 4);
  auto fits = FileDownload::fetch(url("small.dmg"), volume_ / "small.dmg", {.clock = &clock_});
  EXPECT_EQ(fits.failure(), FileDownload::Failure::None) << fits.reason();
  // Checked after small.dmg took 512 KiB: 1 MiB still fits on the volume, 3 MiB does not.
  EXPECT_TRUE(installFits(volume_ / "Applications/Small.app", 1024 * 1024));
  EXPECT_FALSE(installFits(volume_ / "Applications/Large.app", 3 * 1024 * 1024));
}

}  // namespace
}  // namespace lv
