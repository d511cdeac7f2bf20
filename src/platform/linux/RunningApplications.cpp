#include "platform/RunningApplications.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/linux/ProcStat.h"

namespace lv {
namespace {

namespace fs = std::filesystem;

// A process is one run of one executable: the pid alone comes back after reuse, and the
// pid with its start time survives an exec (a launcher forks, then execs the app).
struct ProcessKey {
  pid_t pid = 0;
  unsigned long long startTime = 0;
  std::string executable;
  auto operator<=>(const ProcessKey&) const = default;
};

std::optional<std::string> readLink(const std::string& path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> executableOf(const std::string& procDir) {
  auto exe = readLink(procDir + "/exe");
  if (!exe) return std::nullopt;
  // An app replaced on disk while it runs (an update) is still the same process.
  constexpr std::string_view kDeleted = " (deleted)";
  if (exe->size() > kDeleted.size() && exe->ends_with(kDeleted)) exe->resize(exe->size() - kDeleted.size());
  return exe;
}

// The start time in /proc/<pid>/stat.
std::optional<unsigned long long> startTimeOf(const std::string& procDir) {
  const int fd = ::open((procDir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char buffer[1024];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer - 1)) < 0 && errno == EINTR) {
  }
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return startTimeFromStat(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// <bundle>.app/Contents/MacOS/<exe> -> <bundle>.app
std::optional<fs::path> bundleOf(const std::string& executable) {
  const fs::path exe(executable);
  const fs::path macos = exe.parent_path();
  if (!exe.has_filename() || macos.filename() != "MacOS") return std::nullopt;
  const fs::path contents = macos.parent_path();
  if (contents.filename() != "Contents") return std::nullopt;
  fs::path bundle = contents.parent_path();
  const std::string name = bundle.filename().string();
  if (name.size() <= 4 || !name.ends_with(".app")) return std::nullopt;
  return bundle;
}

std::optional<std::string> bundleIdentifier(const fs::path& bundle) {
  const auto info = plist::readFile(bundle / "Contents" / "Info.plist");
  if (!info || !info->is_object()) return std::nullopt;
  const auto it = info->find("CFBundleIdentifier");
  if (it == info->end() || !it->is_string()) return std::nullopt;
  auto id = it->get<std::string>();
  if (id.empty()) return std::nullopt;
  return id;
}

// The NUL-separated strings of /proc/<pid>/cmdline or /proc/<pid>/environ; nothing when
// unreadable.
std::vector<std::string> procStrings(const std::string& path) {
  std::vector<std::string> strings;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return strings;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  for (std::size_t start = 0; start < text.size();) {
    const auto end = std::min(text.find('\0', start), text.size());
    strings.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

// The root a process was started for, taken the way our programs take it.
fs::path rootOf(const std::string& procDir) {
  const auto arguments = procStrings(procDir + "/cmdline");
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--root" && i + 1 < arguments.size() && !arguments[i + 1].empty()) return arguments[i + 1];
    if (arguments[i].starts_with("--root=") && arguments[i].size() > 7) return arguments[i].substr(7);
  }
  constexpr std::string_view kRootSetting = "LUMIVANE_ROOT=";
  for (const auto& variable : procStrings(procDir + "/environ"))
    if (variable.starts_with(kRootSetting) && variable.size() > kRootSetting.size())
      return variable.substr(kRootSetting.size());
  return "/";
}

// "/tmp/r/", "/tmp/./r" and a link to it name one root.
fs::path comparableRoot(const fs::path& root) {
  std::error_code ec;
  auto path = fs::weakly_canonical(root, ec);
  if (ec) path = root.lexically_normal();
  if (path.has_relative_path() && !path.has_filename()) path = path.parent_path();
  return path;
}

bool isPid(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name)
    if (*name < '0' || *name > '9') return false;
  return true;
}

using Snapshot = std::map<ProcessKey, std::optional<std::string>>;

class ProcRunningApplications final : public RunningApplications {
 public:
  ProcRunningApplications(Callback callback, std::chrono::milliseconds interval, std::optional<fs::path> root,
                          std::shared_ptr<Clock> clock)
      : callback_(std::move(callback)), interval_(interval), clock_(std::move(clock)) {
    if (root) root_ = comparableRoot(*root);
  }

  // The poller's jthread is asked to stop and joined here, before the members it uses go.
  ~ProcRunningApplications() override = default;

  void start() {
    scanNow();
    if (interval_.count() > 0) poller_ = std::jthread([this](std::stop_token stop) { poll(stop); });
  }

  void scanNow() override {
    std::lock_guard lock(scanMutex_);
    Snapshot current = look();

    std::vector<std::string> ended;
    for (const auto& [key, id] : known_)
      if (id && !current.contains(key)) ended.push_back(*id);
    std::vector<std::pair<const ProcessKey*, const std::string*>> started;
    for (const auto& [key, id] : current)
      if (id && !known_.contains(key)) started.emplace_back(&key, &*id);
    std::sort(started.begin(), started.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first->startTime, a.first->pid) < std::tie(b.first->startTime, b.first->pid);
    });

    std::vector<std::string> launched;
    for (const auto& [key, id] : started) launched.push_back(*id);
    known_ = std::move(current);

    for (const auto& id : ended) report(id, false);
    for (const auto& id : launched) report(id, true);
  }

 private:
  // Only processes whose executable sits in a bundle cost more than one readlink, and
  // only new ones have their Info.plist read.
  Snapshot look() const {
    Snapshot current;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return known_;
    while (const dirent* entry = ::readdir(proc)) {
      if (!isPid(entry->d_name)) continue;
      const std::string dir = std::string("/proc/") + entry->d_name;
      const auto exe = executableOf(dir);
      if (!exe) continue;  // kernel threads, other users' processes, already gone
      const auto bundle = bundleOf(*exe);
      if (!bundle) continue;
      const auto startTime = startTimeOf(dir);
      // The pid may have ended and been reused between the two reads; the next scan sees it.
      if (!startTime || executableOf(dir) != exe) continue;
      ProcessKey key{static_cast<pid_t>(std::stol(entry->d_name)), *startTime, *exe};
      if (auto it = known_.find(key); it != known_.end()) {
        current.emplace(std::move(key), it->second);
      } else if (root_ && comparableRoot(rootOf(dir)) != *root_) {
        current.emplace(std::move(key), std::nullopt);  // another machine's: never reported
      } else {
        current.emplace(std::move(key), bundleIdentifier(*bundle));
      }
    }
    ::closedir(proc);
    return current;
  }

  void report(const std::string& id, bool launched) {
    // One failing observer call must not end the watch nor drop the other reports.
    try {
      callback_(id, launched);
    } catch (...) {
    }
  }

  void poll(std::stop_token stop) {
    while (clock_->sleepFor(interval_, stop)) scanNow();
  }

  const Callback callback_;
  const std::chrono::milliseconds interval_;
  std::optional<fs::path> root_;  // only this machine's processes count
  std::mutex scanMutex_;
  Snapshot known_;
  const std::shared_ptr<Clock> clock_;
  std::jthread poller_;  // last: stopped and joined before the rest goes
};

}  // namespace

std::unique_ptr<RunningApplications> watchRunningApplications(RunningApplications::Callback callback,
                                                              std::chrono::milliseconds pollInterval,
                                                              std::optional<std::filesystem::path> root,
                                                              std::shared_ptr<Clock> clock) {
  auto watcher =
      std::make_unique<ProcRunningApplications>(std::move(callback), pollInterval, std::move(root), std::move(clock));
  watcher->start();
  return watcher;
}

}  // namespace lv
