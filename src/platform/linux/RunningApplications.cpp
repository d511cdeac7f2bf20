#include "platform/RunningApplications.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/PropertyList.h"
#include "platform/linux/ProcStat.h"
#include "platform/linux/ProcStrings.h"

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

using linux_proc::procStrings;

// The root a process was started for, taken the way our programs take it. Nothing while
// its arguments cannot be read yet: a process in the middle of its exec already shows its
// new executable but no arguments.
std::optional<fs::path> rootOf(const std::string& procDir) {
  const auto arguments = procStrings(procDir + "/cmdline");
  if (arguments.empty()) return std::nullopt;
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

// Who needs the periodic look: held observations, the looks owed after a noticed bundle
// was touched, and a noticed bundle that runs. Shared with the observations handed out,
// which may outlive the watcher.
struct Demand {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::size_t observers = 0;
  int owedLooks = 0;
  bool noticedRunning = false;

  bool wanted() const { return observers > 0 || owedLooks > 0 || noticedRunning; }
  void update(const std::function<void(Demand&)>& change) {
    {
      std::lock_guard lock(mutex);
      change(*this);
    }
    changed.notify_all();
  }
};

// Tells, without polling, when the executable folder of a noticed bundle is used: every
// start of the bundle opens its executable there. Each level from that folder up to the
// folder above the bundle's is watched while it exists, so a bundle (or an Applications
// folder) made or replaced later is noticed too.
class BundleNotifier {
 public:
  BundleNotifier(std::vector<fs::path> bundles, std::function<void()> touched)
      : bundles_(std::move(bundles)), touched_(std::move(touched)) {
    if (bundles_.empty()) return;
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || stop_ < 0) return;
    arm();
    thread_ = std::thread([this] { run(); });
  }
  ~BundleNotifier() {
    if (thread_.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop_, &one, sizeof one);
      thread_.join();
    }
    if (inotify_ >= 0) ::close(inotify_);
    if (stop_ >= 0) ::close(stop_);
  }
  BundleNotifier(const BundleNotifier&) = delete;
  BundleNotifier& operator=(const BundleNotifier&) = delete;

 private:
  // Adding a watch an inode already has only renews it, so arming again is harmless.
  void arm() {
    constexpr std::uint32_t kLevel = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
    for (const auto& bundle : bundles_) {
      const fs::path levels[] = {bundle.parent_path().parent_path(), bundle.parent_path(), bundle,
                                 bundle / "Contents"};
      for (const auto& level : levels) (void)::inotify_add_watch(inotify_, level.c_str(), kLevel);
      (void)::inotify_add_watch(inotify_, (bundle / "Contents" / "MacOS").c_str(),
                                kLevel | IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE);
    }
  }

  void run() {
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {stop_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      bool any = false;
      while (::read(inotify_, buffer, sizeof buffer) > 0) any = true;
      if (!any) continue;
      // A level made or gone changes what can be watched below it.
      arm();
      touched_();
    }
  }

  const std::vector<fs::path> bundles_;
  const std::function<void()> touched_;
  int inotify_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

class ProcRunningApplications final : public RunningApplications {
 public:
  ProcRunningApplications(Callback callback, std::chrono::milliseconds interval, std::optional<fs::path> root,
                          std::shared_ptr<Clock> clock, std::vector<fs::path> notice)
      : callback_(std::move(callback)), interval_(interval), clock_(std::move(clock)) {
    if (root) root_ = comparableRoot(*root);
    for (auto& bundle : notice) noticed_.push_back(comparableRoot(bundle));
  }

  // The threads are stopped and joined here (the notifier first: it wakes the poller),
  // before the members they use go.
  ~ProcRunningApplications() override {
    notifier_.reset();
    poller_ = {};
  }

  void start() {
    scanNow();
    if (interval_.count() <= 0) return;
    poller_ = std::jthread([this](std::stop_token stop) { poll(stop); });
    if (!noticed_.empty())
      notifier_ = std::make_unique<BundleNotifier>(noticed_, [demand = demand_] {
        demand->update([](Demand& d) { d.owedLooks = 2; });
      });
  }

  std::shared_ptr<void> observe() override {
    // The handle keeps the shared demand, not the watcher: it may be let go after it.
    struct Observation {
      explicit Observation(std::shared_ptr<Demand> d) : demand(std::move(d)) {
        demand->update([](Demand& x) { ++x.observers; });
      }
      ~Observation() {
        demand->update([](Demand& x) { --x.observers; });
      }
      std::shared_ptr<Demand> demand;
    };
    return std::make_shared<Observation>(demand_);
  }

  bool isRunning(const std::string& bundleId) override {
    std::lock_guard lock(scanMutex_);
    scanLocked();
    return std::any_of(known_.begin(), known_.end(),
                       [&bundleId](const auto& entry) { return entry.second == bundleId; });
  }

  void scanNow() override {
    std::lock_guard lock(scanMutex_);
    scanLocked();
  }

 private:
  void scanLocked() {
    bool noticedRunning = false;
    Snapshot current = look(noticedRunning);
    if (!noticed_.empty()) demand_->update([noticedRunning](Demand& d) { d.noticedRunning = noticedRunning; });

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

  // The known process that `pid` still is, when it still runs `exe`.
  const Snapshot::value_type* knownProcess(pid_t pid, const std::string& exe) const {
    for (auto it = known_.lower_bound(ProcessKey{pid, 0, {}}); it != known_.end() && it->first.pid == pid; ++it)
      if (it->first.executable == exe) return &*it;
    return nullptr;
  }

  // Each process costs one readlink; only a process in a bundle not seen before has its
  // start time, root and Info.plist read.
  Snapshot look(bool& noticedRunning) const {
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
      if (!noticedRunning && std::find(noticed_.begin(), noticed_.end(), *bundle) != noticed_.end())
        noticedRunning = true;
      const auto pid = static_cast<pid_t>(std::stol(entry->d_name));
      if (const auto* seen = knownProcess(pid, *exe)) {
        current.emplace(*seen);
        continue;
      }
      const auto startTime = startTimeOf(dir);
      // The pid may have ended and been reused between the two reads; the next scan sees it.
      if (!startTime || executableOf(dir) != exe) continue;
      ProcessKey key{pid, *startTime, *exe};
      const auto root = root_ ? rootOf(dir) : std::optional<fs::path>();
      if (root_ && !root) continue;  // the next scan sees it
      if (root_ && comparableRoot(*root) != *root_) {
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

  // Waits without a timeout while nobody needs a look.
  void poll(std::stop_token stop) {
    for (;;) {
      {
        std::unique_lock lock(demand_->mutex);
        if (!demand_->changed.wait(lock, stop, [this] { return demand_->wanted(); })) return;
      }
      if (!clock_->sleepFor(interval_, stop)) return;
      scanNow();
      demand_->update([](Demand& d) { d.owedLooks = std::max(0, d.owedLooks - 1); });
    }
  }

  const Callback callback_;
  const std::chrono::milliseconds interval_;
  std::optional<fs::path> root_;  // only this machine's processes count
  std::mutex scanMutex_;
  Snapshot known_;
  const std::shared_ptr<Clock> clock_;
  std::vector<fs::path> noticed_;  // bundles, as the kernel names executables in them
  const std::shared_ptr<Demand> demand_ = std::make_shared<Demand>();
  std::jthread poller_;
  std::unique_ptr<BundleNotifier> notifier_;
};

}  // namespace

std::unique_ptr<RunningApplications> watchRunningApplications(RunningApplications::Callback callback,
                                                              std::chrono::milliseconds pollInterval,
                                                              std::optional<std::filesystem::path> root,
                                                              std::shared_ptr<Clock> clock,
                                                              std::vector<std::filesystem::path> notice) {
  auto watcher = std::make_unique<ProcRunningApplications>(std::move(callback), pollInterval, std::move(root),
                                                           std::move(clock), std::move(notice));
  watcher->start();
  return watcher;
}

}  // namespace lv
