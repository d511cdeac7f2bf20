#include "core/log/RollingFileSink.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <spdlog/common.h>

namespace lv {
namespace {

struct LocalTime {
  std::tm tm{};
  int millis = 0;
};

LocalTime localTime(Clock::TimePoint time) {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    seconds -= 1;
  }
  LocalTime out;
  ::localtime_r(&seconds, &out.tm);
  out.millis = millis;
  return out;
}

constexpr const char* kExtension = ".log";

// Orders this sink's files oldest first: by the time in the name, then by the number a
// second file of the same millisecond carries.
struct LogFile {
  std::filesystem::path path;
  std::string stamp;
  unsigned long number = 0;
};

std::optional<LogFile> parseLogFile(const std::filesystem::path& path, const std::string& name) {
  const std::string file = path.filename().string();
  const std::string prefix = name + " ";
  const std::string ext = kExtension;
  if (file.size() < prefix.size() + ext.size() || file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - ext.size(), ext.size(), ext) != 0) {
    return std::nullopt;
  }
  std::string middle = file.substr(prefix.size(), file.size() - prefix.size() - ext.size());
  LogFile out{path, middle, 0};
  if (const auto blank = middle.find(' '); blank != std::string::npos) {
    const std::string digits = middle.substr(blank + 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    out.stamp = middle.substr(0, blank);
    out.number = std::stoul(digits);
  }
  return out;
}

// The time a file name's stamp stands for (local time, as written); nothing when it does
// not read as one.
std::optional<Clock::TimePoint> stampTime(const std::string& stamp) {
  std::tm tm{};
  int millis = 0;
  char rest = 0;
  if (std::sscanf(stamp.c_str(), "%4d-%2d-%2d--%2d-%2d-%2d-%3d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &millis, &rest) != 7)
    return std::nullopt;
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
  return Clock::TimePoint{} + std::chrono::seconds(seconds) + std::chrono::milliseconds(millis);
}

bool olderFirst(const LogFile& a, const LogFile& b) {
  return a.stamp != b.stamp ? a.stamp < b.stamp : a.number < b.number;
}

}  // namespace

RollingFileSink::RollingFileSink(std::filesystem::path folder, std::string name,
                                 std::shared_ptr<Clock> clock, RollingFileOptions options)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      clock_(std::move(clock)),
      options_(options),
      messageFormatter_("[%l] %s:%# %! %v") {
  if (options_.maximumNumberOfLogFiles == 0) options_.maximumNumberOfLogFiles = 1;
  std::lock_guard lock(mutex_);
  if (!resume()) roll();
}

RollingFileSink::~RollingFileSink() {
  if (file_ != nullptr) std::fclose(file_);
}

std::filesystem::path RollingFileSink::currentFile() {
  std::lock_guard lock(mutex_);
  return current_;
}

std::string RollingFileSink::fileName(const std::string& name, Clock::TimePoint time) {
  const auto t = localTime(time);
  return fmt::format("{} {:04}-{:02}-{:02}--{:02}-{:02}-{:02}-{:03}{}", name, t.tm.tm_year + 1900,
                     t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec,
                     t.millis, kExtension);
}

std::string RollingFileSink::lineTimestamp(Clock::TimePoint time) {
  const auto t = localTime(time);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02}:{:03}", t.tm.tm_year + 1900,
                     t.tm.tm_mon + 1, t.tm.tm_mday, t.tm.tm_hour, t.tm.tm_min, t.tm.tm_sec,
                     t.millis);
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const auto now = clock_->now();
  if (file_ == nullptr || size_ >= options_.maximumFileSize ||
      now - openedAt_ >= options_.rollingFrequency) {
    roll();
  }
  spdlog::memory_buf_t formatted;
  messageFormatter_.format(msg, formatted);
  std::string line = lineTimestamp(now);
  line += "  ";
  line.append(formatted.data(), formatted.size());
  const std::size_t written = std::fwrite(line.data(), 1, line.size(), file_);
  size_ += written;
  // Each line reaches the file at once: the last lines before a crash are the useful ones.
  std::fflush(file_);
  if (written != line.size()) {
    spdlog::throw_spdlog_ex("Failed writing to log file " + current_.string(), errno);
  }
}

void RollingFileSink::flush_() {
  if (file_ != nullptr) std::fflush(file_);
}

bool RollingFileSink::resume() {
  // A start goes on with the newest file while it is younger than the rolling period and
  // below the size limit, so the history of earlier runs stays.
  std::error_code ec;
  std::optional<LogFile> newest;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    auto parsed = parseLogFile(it->path(), name_);
    if (parsed && (!newest || olderFirst(*newest, *parsed))) newest = std::move(parsed);
  }
  if (!newest) return false;
  const auto created = stampTime(newest->stamp);
  const auto now = clock_->now();
  if (!created || now < *created || now - *created >= options_.rollingFrequency) return false;
  const auto size = std::filesystem::file_size(newest->path, ec);
  if (ec || size >= options_.maximumFileSize) return false;
  std::FILE* f = std::fopen(newest->path.c_str(), "abe");
  if (f == nullptr) return false;
  file_ = f;
  current_ = newest->path;
  openedAt_ = *created;
  size_ = size;
  return true;
}

void RollingFileSink::roll() {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  const auto now = clock_->now();
  const std::string first = fileName(name_, now);
  // Never append to or replace an existing file; a second file of the same millisecond
  // gets a number before the extension.
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    std::string file = first;
    if (attempt > 0) {
      file.insert(file.size() - std::strlen(kExtension), " " + std::to_string(attempt));
    }
    const auto path = folder_ / file;
    std::FILE* f = std::fopen(path.c_str(), "wbxe");
    if (f != nullptr) {
      file_ = f;
      current_ = path;
      openedAt_ = now;
      size_ = 0;
      deleteOldFiles();
      return;
    }
    if (errno != EEXIST) {
      spdlog::throw_spdlog_ex("Failed opening log file " + path.string(), errno);
    }
  }
  spdlog::throw_spdlog_ex("No free log file name in " + folder_.string());
}

void RollingFileSink::deleteOldFiles() {
  std::error_code ec;
  std::vector<LogFile> files;
  for (std::filesystem::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path() == current_) continue;
    if (auto parsed = parseLogFile(it->path(), name_)) files.push_back(std::move(*parsed));
  }
  const std::size_t keepOthers = options_.maximumNumberOfLogFiles - 1;
  if (files.size() <= keepOthers) return;
  std::sort(files.begin(), files.end(), olderFirst);
  for (std::size_t i = 0; i + keepOthers < files.size(); ++i) {
    std::filesystem::remove(files[i].path, ec);
  }
}

}  // namespace lv
