#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/log/Log.h"
#include "core/log/LoggerSetup.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;

class LoggerSetupTest : public ::testing::Test {
 protected:
  ~LoggerSetupTest() override { lv::log::setLogger(previous_); }

  std::shared_ptr<lv::Paths> pathsFor(std::optional<std::string> user) {
    return std::make_shared<lv::Paths>(root_.path(), std::make_shared<lv::FixedConsoleUser>(std::move(user)));
  }
  std::vector<fs::path> logFiles(const fs::path& folder) const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder)) {
      if (e.path().extension() == ".log") out.push_back(e.path());
    }
    return out;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  std::shared_ptr<spdlog::logger> previous_ = lv::log::logger();
  lv::test::TempRoot root_;
  std::shared_ptr<lv::ManualClock> clock_ = std::make_shared<lv::ManualClock>();
};

TEST_F(LoggerSetupTest, CreatesTheFolderAndLogsIntoIt) {
  auto logger = lv::createSystemLogger(*pathsFor("bob"), clock_, "com.lv.uk.Lumivane");
  EXPECT_EQ(lv::log::logger(), logger);
  LV_LOG_DEBUG("not at info level");
  LV_LOG_INFO("after setup");
  const auto folder = root_ / "/Users/bob/Library/Logs/Lumivane";
  ASSERT_TRUE(fs::is_directory(folder));
  const auto files = logFiles(folder);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename().string().rfind("com.lv.uk.Lumivane ", 0), 0u);
  const std::string text = read(files[0]);
  EXPECT_NE(text.find("Created system logger"), std::string::npos) << text;
  EXPECT_NE(text.find("after setup"), std::string::npos) << text;
  EXPECT_EQ(text.find("not at info level"), std::string::npos) << text;
}

// Every start sets the logger up again; the history of the earlier starts stays in the
// current file.
TEST_F(LoggerSetupTest, StartsAppendToTheCurrentFile) {
  for (int start = 0; start < 4; ++start) {
    lv::createSystemLogger(*pathsFor("bob"), clock_, "com.lv.uk.Lumivane");
    LV_LOG_INFO("run {}", start);
    clock_->advance(std::chrono::minutes(5));
  }
  const auto files = logFiles(root_ / "/Users/bob/Library/Logs/Lumivane");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = read(files[0]);
  for (int start = 0; start < 4; ++start) EXPECT_NE(text.find("run " + std::to_string(start)), std::string::npos) << text;
}

TEST_F(LoggerSetupTest, MovesTheLegacyFolder) {
  root_.write("/Users/bob/Library/Logs/Tessarine/old.log", "from an earlier release\n");
  lv::createSystemLogger(*pathsFor("bob"), clock_, "com.lv.uk.Lumivane");
  EXPECT_FALSE(fs::exists(root_ / "/Users/bob/Library/Logs/Tessarine"));
  EXPECT_EQ(root_.read("/Users/bob/Library/Logs/Lumivane/old.log"), "from an earlier release\n");
  EXPECT_EQ(logFiles(root_ / "/Users/bob/Library/Logs/Lumivane").size(), 2u);
}

TEST_F(LoggerSetupTest, LegacyFolderNextToTheNewOneStaysAndLoggingGoesOn) {
  root_.write("/Users/bob/Library/Logs/Tessarine/old.log", "old\n");
  root_.write("/Users/bob/Library/Logs/Lumivane/keep.txt", "new\n");
  lv::createSystemLogger(*pathsFor("bob"), clock_, "com.lv.uk.Lumivane");
  EXPECT_EQ(root_.read("/Users/bob/Library/Logs/Tessarine/old.log"), "old\n");
  EXPECT_EQ(logFiles(root_ / "/Users/bob/Library/Logs/Lumivane").size(), 1u);
}

TEST_F(LoggerSetupTest, WithoutAFileLoggerItGoesOnWithConsoleAndSystemLog) {
  testing::internal::CaptureStderr();
  auto logger = lv::createSystemLogger(*pathsFor(std::nullopt), clock_, "com.lv.uk.Lumivane");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger->sinks().size(), 2u);
  EXPECT_NE(err.find("[error]"), std::string::npos) << err;
  EXPECT_NE(err.find("Exception caught while creating file logger. Reason: "), std::string::npos) << err;
  EXPECT_NE(err.find(" Trace: "), std::string::npos) << err;
  EXPECT_NE(err.find("Created system logger"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(root_ / "/Users"));
}

TEST_F(LoggerSetupTest, UnwritableLogFolderIsLoggedNotFatal) {
  // A file where the folder should be.
  root_.write("/Users/bob/Library/Logs/Lumivane", "not a folder");
  testing::internal::CaptureStderr();
  auto logger = lv::createSystemLogger(*pathsFor("bob"), clock_, "com.lv.uk.Lumivane");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(logger->sinks().size(), 2u);
  EXPECT_NE(err.find("Exception caught while creating file logger. Reason: "), std::string::npos) << err;
}

}  // namespace
