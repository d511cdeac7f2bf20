#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

namespace lv {

// Watches the user's running applications and reports each one that starts or ends,
// by bundle identifier. Every process counts on its own: two instances of one app give
// two launches and two terminations.
class RunningApplications {
 public:
  using Callback = std::function<void(const std::string& bundleId, bool launched)>;
  virtual ~RunningApplications() = default;
  // Looks at the running processes now, on the calling thread, and reports what changed
  // since the last look. Scans never overlap; reports keep their order.
  virtual void scanNow() = 0;
  // Looks now (as scanNow) and answers whether an application with this identifier runs.
  virtual bool isRunning(const std::string& bundleId) = 0;
  // The watcher looks again every interval only while somebody needs it to: while an
  // observation it handed out is held (or one of the bundles it notices runs, below).
  // Otherwise its threads sleep without a timeout.
  [[nodiscard]] virtual std::shared_ptr<void> observe() = 0;
};

// Linux: an application is a process whose executable lies at
// <bundle>.app/Contents/MacOS/<exe>; its identifier is "CFBundleIdentifier" of
// <bundle>.app/Contents/Info.plist, read once per process. Processes of other users are
// not visible, bundles without an identifier are not reported, and a bundle executable
// that is a script runs as its interpreter, so it is not seen as the app.
//
// What already runs is reported before this returns, on the calling thread; later
// changes are reported from the watcher's own thread every `pollInterval` of `clock` time
// while observed (never, when it is zero) or from scanNow(). Within one scan terminations
// come first, then launches in the order the processes started. The callback must not
// call scanNow() nor destroy the watcher. Destroying it stops the polling at once.
//
// A look reads in full only the processes it has not seen: a process already known costs
// the one read that tells which executable its pid runs now.
//
// `notice` names bundles (<name>.app) whose start must be seen without anybody observing:
// the file system tells when their executable is opened, which every start does; the
// watcher then looks for two intervals and for as long as one of them runs. A bundle that
// does not exist yet is noticed once it is created.
//
// With `root`, only the applications of the machine under that root are reported: a
// process belongs to the root it was started for, as our programs take it ("--root DIR"
// on its command line, else LUMIVANE_ROOT in its environment), and to "/" when it was
// given neither. Programs run for another test root are another machine's.
std::unique_ptr<RunningApplications> watchRunningApplications(
    RunningApplications::Callback callback,
    std::chrono::milliseconds pollInterval = std::chrono::seconds(1),
    std::optional<std::filesystem::path> root = std::nullopt, std::shared_ptr<Clock> clock = systemClock(),
    std::vector<std::filesystem::path> notice = {});

}  // namespace lv
