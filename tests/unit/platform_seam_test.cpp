/*
 * Runs three platform helpers against the real kernel. It checks that a wake event's descriptor
 * stays readable after any number of signals. It checks the running executable's path and the
 * bundle three folders above it. It checks copyFileData into a regular file, into a pipe, and from
 * an invalid source. Readiness is probed with a zero-timeout poll, so each check reports only the
 * state at that instant and never blocks.
 */
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/ExecutablePath.h"
#include "platform/FileCopy.h"
#include "platform/WakeEvent.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

// Polls one descriptor without waiting. It returns true only when poll reports exactly one ready
// descriptor and that readiness includes POLLIN, so an error alone counts as not readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(WakeEvent, TurnsReadableOnSignalAndStaysSo) {
  lv::WakeEvent wake;
  ASSERT_GE(wake.fd(), 0);
  // Before any signal the descriptor must not be ready, so a wait on it would block.
  EXPECT_FALSE(readable(wake.fd()));
  wake.signal();
  EXPECT_TRUE(readable(wake.fd()));
  // Nothing is read from the descriptor between signals, so a second signal must leave readiness
  // in place rather than toggle or consume it.
  wake.signal();
  EXPECT_TRUE(readable(wake.fd())) << "every later poll sees it at once";
}

TEST(RunningExecutable, IsThisTestProgramAndItsBundleThreeLevelsUp) {
  std::error_code ec;
  const fs::path self = lv::runningExecutable(ec);
  ASSERT_FALSE(ec) << ec.message();
  EXPECT_TRUE(self.is_absolute());
  EXPECT_EQ(self.filename(), "unit_platform_seam_test");
  EXPECT_TRUE(fs::equivalent(self, lv::runningExecutable()));
  // For a path such as B/x/y/unit_platform_seam_test, the expected bundle is B, the grandparent of
  // the executable's folder.
  EXPECT_EQ(lv::runningBundle(), self.parent_path().parent_path().parent_path());
}

// In the kernel between files, through a buffer into a pipe (where the kernel copy is
// refused); no source fails.
TEST(CopyFileData, CopiesEverythingIntoAFileAndIntoAPipe) {
  lv::test::TempRoot root;
  // 3 << 20 is 3,145,728 bytes, filled with i*7 mod 251, so a repeated or misplaced block would
  // not compare equal.
  std::string data(3 << 20, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 % 251);
  const auto from = root.write("/from", data);

  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  // O_EXCL makes the open fail if /to already exists, so the copy always lands in a new, empty
  // file.
  const int out = ::open((root / "/to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  EXPECT_TRUE(lv::copyFileData(in, out));
  ::close(out);
  EXPECT_EQ(root.read("/to"), data);

  const std::string small = "a few bytes";
  const auto shortFile = root.write("/short", small);
  const int source = ::open(shortFile.c_str(), O_RDONLY | O_CLOEXEC);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The text is only 11 bytes, so the write can finish while nothing reads the other end of the
  // pipe.
  EXPECT_TRUE(lv::copyFileData(source, pipeFds[1]));
  ::close(pipeFds[1]);
  std::string piped(64, '\0');
  // The write end is already closed, so one read gets everything that arrived, and its byte count
  // trims the 64-byte buffer.
  piped.resize(static_cast<std::size_t>(::read(pipeFds[0], piped.data(), piped.size())));
  EXPECT_EQ(piped, small);
  ::close(pipeFds[0]);
  ::close(source);

  ::close(in);
  const int sink = ::open((root / "/sink").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  EXPECT_FALSE(lv::copyFileData(-1, sink)) << "no source";
  ::close(sink);
}

}  // namespace
