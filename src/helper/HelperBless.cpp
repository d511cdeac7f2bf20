/*
 * Installs the running helper as root from its own bytes: it reads the executable and the launchd
 * job embedded in it, points the job's Program at the installed helper path, and writes the
 * executable, the job file and a socket and a service unit through replaceFile. systemctl then
 * enables the socket unit, either inside another root or on the live system, where the running
 * service is also stopped. Any failed step or caught exception gives false.
 */
#include "helper/HelperBless.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/ranges.h>

#include "core/helper/EmbeddedPlist.h"
#include "core/helper/HelperProtocol.h"
#include "core/log/Log.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "helper/EmbeddedInfo.h"
#include "platform/ProcessRunner.h"
#include "platform/PropertyList.h"
#include "platform/ExecutablePath.h"

namespace lv::helper {
namespace {

namespace fs = std::filesystem;
namespace proto = helper_protocol;

// Writes through a temporary file in the same folder, owned by root, then renames, so
// the running helper's file is never seen half written.
bool replaceFile(const fs::path& path, const std::string& contents, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // The mkstemp template sits beside the target and starts with a dot, so "dir/tool" gets
  // "dir/.tool.XXXXXX", and the rename stays within one filesystem.
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  proto::FileDescriptor fd(::mkstemp(temporary.data()));
  if (!fd.valid()) return false;
  const char* data = contents.data();
  std::size_t left = contents.size();
  bool ok = true;
  while (ok && left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    // A write interrupted by a signal is retried without advancing; a write of zero bytes ends the
    // loop as a failure rather than spinning.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) data += n, left -= static_cast<std::size_t>(n);
  }
  // Owner root, the final mode and fsync are applied to the descriptor before the rename, so the
  // file appears at the path already complete, owned and with its mode.
  ok = ok && ::fchown(fd.get(), 0, 0) == 0 && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
  fd.reset();
  // On any failure the temporary is unlinked and whatever stood at the path stays as it was.
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return true;
  LV_LOG_ERROR("Installing {} failed: {}", path.string(), std::strerror(errno));
  ::unlink(temporary.c_str());
  return false;
}

// Reads the whole file in binary mode; nothing when it cannot be opened.
std::optional<std::string> readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool systemctl(const std::vector<std::string>& arguments) {
  PosixProcessRunner runner;
  // The setting LUMIVANE_SYSTEMCTL replaces the default /usr/bin/systemctl; success needs both a
  // started process and exit status 0.
  auto result = runner.run(lv::setting("LUMIVANE_SYSTEMCTL", "/usr/bin/systemctl"), arguments);
  if (result.started && result.exitStatus == 0) return true;
  LV_LOG_ERROR("systemctl {} failed with status {}", fmt::join(arguments, " "), result.exitStatus);
  return false;
}

}  // namespace

bool blessInstalledCopy(const Paths& paths) {
  try {
    const fs::path self = runningExecutable();
    auto executable = readWhole(self);
    auto job = readEmbeddedPlist(self, kLaunchdPlistSection);
    if (!executable || !job) {
      LV_LOG_ERROR("The helper at {} cannot be read for installation.", self.string());
      return false;
    }
    (*job)["Program"] = proto::kInstalledHelperPath;
    auto jobXml = plist::toXml(*job);
    if (!jobXml) return false;

    const std::string socketUnit = std::string(proto::kHelperLabel) + ".socket";
    const std::string serviceUnit = std::string(proto::kHelperLabel) + ".service";
    const fs::path units = paths.resolve("/etc/systemd/system");
    // The && chain stops at the first failed write, leaving files already replaced in place.
    bool ok = replaceFile(paths.resolve(proto::kInstalledHelperPath), *executable, 0755) &&
              replaceFile(paths.resolve(proto::kInstalledJobPath), *jobXml, 0644) &&
              replaceFile(units / socketUnit, std::string(embeddedSocketUnit()), 0644) &&
              replaceFile(units / serviceUnit, std::string(embeddedServiceUnit()), 0644);
    if (!ok) return false;

    // A root of "/" equals its own root_path and counts as the live system; "/mnt/target" has
    // root_path "/" and is handled offline with --root.
    if (paths.root() != paths.root().root_path()) {
      // An installation into another root is only enabled there, never started here.
      return systemctl({"--root=" + paths.root().string(), "enable", socketUnit});
    }
    // The old helper, if one runs, ends now; the next connection starts the new one.
    return systemctl({"daemon-reload"}) && systemctl({"enable", "--now", socketUnit}) &&
           systemctl({"stop", serviceUnit});
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught while installing the helper. Reason: {} Trace: {}", e.what(),
                 stackTrace());
    return false;
  }
}

}  // namespace lv::helper
