/*
 * Tests the rolling file sink by driving an spdlog logger over it with a manual clock in a
 * temporary folder, then checking file names and contents on disk. The fixture pins TZ to UTC so
 * that kStart shows up in names and lines as a UTC time, and restores the caller's TZ afterwards.
 * makeLogger builds a new sink on every call and stores it in sink_, so a second call acts as a
 * program restart over the same folder and the same clock. files() and read() inspect the folder
 * directly instead of going through the sink.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "core/log/RollingFileSink.h"
#include "platform/Clock.h"
#include "support/TempRoot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2024-03-05 06:07:08.009 UTC
const lv::Clock::TimePoint kStart = lv::Clock::TimePoint{} + 1709618828s + 9ms;
// Prefix of every file this sink owns; a file under another prefix is left alone and not counted
// toward the file limit.
const char* kName = "com.lv.uk.Lumivane";

class RollingFileSinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The getenv pointer may not survive the setenv below, so its text is copied into savedTz_
    // first; an unset TZ leaves savedTz_ empty, so TearDown unsets TZ instead of setting it.
    const char* tz = std::getenv("TZ");
    if (tz != nullptr) savedTz_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    folder_ = root_ / "/logs";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    if (savedTz_) {
      ::setenv("TZ", savedTz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  std::shared_ptr<spdlog::logger> makeLogger(lv::RollingFileOptions options = {}) {
    // Stored so tests can ask which file is current; each call replaces it, while a logger a test
    // still holds keeps its own sink.
    sink_ = std::make_shared<lv::RollingFileSink>(folder_, kName, clock_, options);
    auto logger = std::make_shared<spdlog::logger>("rolling-test", sink_);
    // Trace lets every level through to the sink.
    logger->set_level(spdlog::level::trace);
    return logger;
  }

  // File names in the folder, sorted.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    // directory_iterator gives no order, hence the sort; the timestamps in the names are
    // zero-padded, so string order is time order.
    for (const auto& e : fs::directory_iterator(folder_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string read(const std::string& file) const {
    std::ifstream in(folder_ / file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  lv::test::TempRoot root_;
  fs::path folder_;
  // One clock shared by every sink makeLogger creates, so time advanced here carries across
  // simulated restarts.
  std::shared_ptr<lv::ManualClock> clock_ = std::make_shared<lv::ManualClock>(kStart);
  std::shared_ptr<lv::RollingFileSink> sink_;
  std::optional<std::string> savedTz_;
};

TEST_F(RollingFileSinkTest, NameAndLineForms) {
  auto logger = makeLogger();
  // The macro passes the source location, which is what puts the file, line and function
  // (TestBody) into the line.
  SPDLOG_LOGGER_CALL(logger, spdlog::level::warn, "hello {}", "world");
  // Name is the prefix, a space, and the file's start time to the millisecond, here kStart.
  ASSERT_EQ(files(), std::vector<std::string>{"com.lv.uk.Lumivane 2024-03-05--06-07-08-009.log"});
  const std::string text = read(files()[0]);
  // Timestamp, two blanks, then the message with its level, file, line and function.
  const std::regex line(
      R"(2024/03/05 06:07:08:009  \[warning\] rolling_file_sink_test\.cpp:\d+ TestBody hello world\n)");
  EXPECT_TRUE(std::regex_match(text, line)) << text;
}

TEST_F(RollingFileSinkTest, RollsOnceTheFileReachesOneMebibyte) {
  auto logger = makeLogger();
  // Each line is the payload plus the formatted prefix; the loop only checks that no roll happens
  // while the file is under 1048576 bytes.
  const std::string payload(1000, 'x');
  const auto first = sink_->currentFile();
  std::uintmax_t size = 0;
  int lines = 0;
  while (size < 1048576) {
    logger->info(payload);
    clock_->advance(1ms);
    // Reads the size on disk after every write, so the check holds only if each line reaches the
    // file at once.
    size = fs::file_size(first);
    ++lines;
    ASSERT_EQ(sink_->currentFile(), first) << "rolled early after " << lines << " lines";
  }
  logger->info("next");
  EXPECT_NE(sink_->currentFile(), first);
  EXPECT_EQ(files().size(), 2u);
  // The roll happens before "next" is written, so the full file keeps exactly the size measured
  // last.
  EXPECT_EQ(fs::file_size(first), size);  // nothing more went into the full file
  EXPECT_NE(read(sink_->currentFile().filename().string()).find("next"), std::string::npos);
}

TEST_F(RollingFileSinkTest, RollsAfterTwentyFourHours) {
  auto logger = makeLogger();
  logger->info("one");
  // One millisecond short of a day after the file began at kStart, so there is no roll yet.
  clock_->advance(24h - 1ms);
  logger->info("two");
  EXPECT_EQ(files().size(), 1u);
  clock_->advance(1ms);
  // Exactly 24h after the start rolls; the new name carries the roll time, 2024-03-06 at the same
  // time of day.
  logger->info("three");
  EXPECT_EQ(files(), (std::vector<std::string>{"com.lv.uk.Lumivane 2024-03-05--06-07-08-009.log",
                                               "com.lv.uk.Lumivane 2024-03-06--06-07-08-009.log"}));
  EXPECT_NE(read(files()[1]).find("2024/03/06 06:07:08:009  [info] "), std::string::npos);
}

TEST_F(RollingFileSinkTest, KeepsThreeFilesAndLeavesOthersAlone) {
  // Files that are not this program's logs stay whatever happens.
  std::ofstream(folder_ / "notes.txt") << "keep";
  std::ofstream(folder_ / "com.lv.uk.Updater 2020-01-01--00-00-00-000.log") << "keep";
  auto logger = makeLogger();
  // Five writes a day apart, March 5 to 9, give five files; only the newest three remain.
  for (int day = 0; day < 5; ++day) {
    logger->info("day {}", day);
    clock_->advance(24h);
  }
  EXPECT_EQ(files(), (std::vector<std::string>{"com.lv.uk.Lumivane 2024-03-07--06-07-08-009.log",
                                               "com.lv.uk.Lumivane 2024-03-08--06-07-08-009.log",
                                               "com.lv.uk.Lumivane 2024-03-09--06-07-08-009.log",
                                               "com.lv.uk.Updater 2020-01-01--00-00-00-000.log",
                                               "notes.txt"}));
}

TEST_F(RollingFileSinkTest, FilesOfTheSameMillisecondKeepTheirOrder) {
  // A 1-byte limit makes every write after the first roll; the clock never moves, so later files
  // get " 1" and " 2" suffixes and the unsuffixed file with "a" is the one deleted.
  auto logger = makeLogger({.maximumFileSize = 1, .rollingFrequency = 86400s, .maximumNumberOfLogFiles = 2});
  logger->info("a");
  logger->info("b");
  logger->info("c");
  // Never written over; the oldest of the three is the one deleted.
  EXPECT_EQ(files(), (std::vector<std::string>{"com.lv.uk.Lumivane 2024-03-05--06-07-08-009 1.log",
                                               "com.lv.uk.Lumivane 2024-03-05--06-07-08-009 2.log"}));
  EXPECT_NE(read(files()[0]).find(" b\n"), std::string::npos);
  EXPECT_NE(read(files()[1]).find(" c\n"), std::string::npos);
}

// Each start is a new sink; it goes on with the current file instead of beginning one.
TEST_F(RollingFileSinkTest, StartsContinueTheCurrentFile) {
  // Four starts an hour apart stay within a day of the file's start, so every run appends to the
  // same file.
  for (int start = 0; start < 4; ++start) {
    auto logger = makeLogger();
    logger->info("start {}", start);
    clock_->advance(1h);
  }
  ASSERT_EQ(files(), std::vector<std::string>{"com.lv.uk.Lumivane 2024-03-05--06-07-08-009.log"});
  const std::string text = read(files()[0]);
  for (int start = 0; start < 4; ++start)
    EXPECT_NE(text.find(" start " + std::to_string(start) + "\n"), std::string::npos) << text;
  // Offset 0 shows later runs append instead of truncating or writing in front.
  EXPECT_EQ(text.find("2024/03/05 06:07:08:009  [info] "), 0u);  // the first run's lines stay first
}

// A resumed file still rolls by its own age and size, not by the age of this run.
TEST_F(RollingFileSinkTest, ResumedFileKeepsItsAgeAndSize) {
  // The first run begins the file at kStart; the second starts 23h later and resumes it.
  makeLogger()->info("first run");
  clock_->advance(23h);
  auto logger = makeLogger();
  logger->info("second run");
  EXPECT_EQ(files().size(), 1u);
  clock_->advance(1h);
  // 24h after the file began, not after the second run began, so this write rolls.
  logger->info("a day after the file began");
  EXPECT_EQ(files().size(), 2u);

  // Reaching the size limit across starts also rolls.
  makeLogger({.maximumFileSize = 40, .rollingFrequency = 86400s, .maximumNumberOfLogFiles = 3})
      ->info("a line long enough to fill the file");
  // The file that took the long line and is now past 40 bytes.
  const auto full = sink_->currentFile();
  // The resumed file is already over the limit, so this sink starts a new file at construction,
  // before any write.
  auto small = makeLogger({.maximumFileSize = 40, .rollingFrequency = 86400s, .maximumNumberOfLogFiles = 3});
  EXPECT_NE(sink_->currentFile(), full);
  small->info("next");
  EXPECT_EQ(read(full.filename().string()).find("next"), std::string::npos);
}

// Starting a day or more after the newest file began, or with the clock set back before
// it, begins a new file.
TEST_F(RollingFileSinkTest, StaleOrFutureFileIsNotResumed) {
  // A full day forward makes the newest file stale; a second back makes it seem to begin in the
  // future.
  for (auto shift : {std::chrono::milliseconds(24h), std::chrono::milliseconds(-1s)}) {
    makeLogger()->info("before");
    const auto before = sink_->currentFile();
    clock_->advance(shift);
    makeLogger()->info("after");
    EXPECT_NE(sink_->currentFile(), before) << shift.count();
    EXPECT_EQ(read(before.filename().string()).find("after"), std::string::npos) << shift.count();
    // Moves far past both files so the next round's "before" starts a fresh file instead of
    // resuming.
    clock_->advance(48h);
  }
}

TEST_F(RollingFileSinkTest, MissingFolderFailsAtConstruction) {
  // A missing folder is reported by throwing spdlog_ex from the constructor.
  EXPECT_THROW(lv::RollingFileSink(root_ / "/no/such/folder", kName, clock_), spdlog::spdlog_ex);
}

}  // namespace
