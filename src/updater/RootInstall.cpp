/*
 * Implements the root-side install. It opens the user's package without following links and copies
 * it into a fresh temporary folder under a private folder. It then checks the copy's signature and
 * runs the system installer on that same copy. Each failure writes a line to err and returns one
 * of the install statuses. Fd and Cleanup are scope guards that close a descriptor and remove the
 * temporary folder on every return after they are made.
 */
#include "updater/RootInstall.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/crypto/PackageSignature.h"
#include "core/config/Settings.h"
#include "platform/ProcessRunner.h"
#include "updater/UpdateService.h"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;

// Root's own place for the copy it checks and installs.
constexpr char kWorkFolder[] = "/var/db/com.lv.uk.Updater";

// A negative descriptor, as left by a failed open, is not closed.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// A folder of ours that nobody else can write: made when missing, refused when it is a link,
// belongs to someone else or is writable by group or others.
bool privateFolder(const fs::path& folder, std::string& error) {
  std::error_code ec;
  // Parent folders are made with default permissions and their errors ignored; only the last
  // folder is made with mode 0700 and then checked.
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return error = std::strerror(errno), false;
  struct stat st{};
  // lstat rather than stat, so a symbolic link at the path fails the directory test instead of
  // being followed.
  if (::lstat(folder.c_str(), &st) != 0) return error = std::strerror(errno), false;
  // Mask 022 is group and other write permission, so a folder with mode 0755 passes and one with
  // 0775 is refused.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 022) != 0)
    return error = "it is not a private folder", false;
  return true;
}

// Copies in 64 KiB chunks until end of file. Reads and writes interrupted by a signal are retried,
// and short writes are looped over. The target is then synced so the data is on disk before the
// copy is checked.
bool copyAll(int from, int to) {
  std::vector<char> buffer(1 << 16);
  while (true) {
    const ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return ::fsync(to) == 0;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

}  // namespace

fs::path ownExecutable() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec);
}

// Three parent_path steps go from <bundle>/Contents/MacOS/<exe> up to <bundle>.
fs::path ownBundle() { return ownExecutable().parent_path().parent_path().parent_path(); }

int installUpdatePackage(const fs::path& package, const Paths& paths, const fs::path& updaterBundle,
                         std::ostream& out, std::ostream& err) {
  // Without blocking: a FIFO or a device at the path would otherwise hold root here.
  Fd source{::open(package.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat st{};
  if (source.fd < 0 || ::fstat(source.fd, &st) != 0) {
    err << "InstallUpdate: the package " << package.string() << " cannot be opened: " << std::strerror(errno) << "\n";
    return kInstallNoPackage;
  }
  if (!S_ISREG(st.st_mode)) {
    err << "InstallUpdate: the package " << package.string() << " is not a regular file\n";
    return kInstallNoPackage;
  }
  ::fcntl(source.fd, F_SETFL, ::fcntl(source.fd, F_GETFL) & ~O_NONBLOCK);
  const fs::path folder = paths.resolve(kWorkFolder);
  std::string error;
  if (!privateFolder(folder, error)) {
    err << "InstallUpdate: cannot use " << folder.string() << ": " << error << "\n";
    return kInstallNoWorkFolder;
  }
  // mkdtemp rewrites the six X characters in place, so afterwards work holds the real folder name.
  std::string work = (folder / "install-XXXXXX").string();
  if (::mkdtemp(work.data()) == nullptr) {
    err << "InstallUpdate: cannot make a folder in " << folder.string() << ": " << std::strerror(errno) << "\n";
    return kInstallNoWorkFolder;
  }
  // From here every return removes the work folder and the copy inside it.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};
  const fs::path copy = fs::path(work) / "LumivaneUpgradePackage.pkg";
  {
    // O_EXCL with O_NOFOLLOW requires a newly created file in the fresh folder. The inner scope
    // closes it before the signature check reads it.
    Fd target{::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
    if (target.fd < 0 || !copyAll(source.fd, target.fd)) {
      err << "InstallUpdate: cannot copy the package: " << std::strerror(errno) << "\n";
      return kInstallNoWorkFolder;
    }
  }

  // The signature is checked on the copy in the private folder, so the installer receives exactly
  // the file that was checked.
  const auto check = checkPackageSignature(copy, packageSigningRequirement(updaterBundle));
  if (!check.trusted) {
    err << "InstallUpdate: the package is not installed: " << check.reason << "\n";
    return kInstallNotTrusted;
  }

  PosixProcessRunner runner;
  ProcessOptions options;
  options.mergeStderr = true;
  const fs::path resources = updaterBundle / "Contents/Resources";
  std::error_code ec;
  // The Resources folder becomes the working directory only when it exists; otherwise the runner's
  // default is kept.
  if (fs::is_directory(resources, ec)) options.workingDirectory = resources.string();
  const auto result = runner.run(setting("LUMIVANE_INSTALLER_TOOL", "/usr/sbin/installer"),
                                 {"-pkg", copy.string(), "-allowUntrusted", "-target", "/"}, options);
  out << result.output << std::flush;
  if (!result.started) {
    err << "InstallUpdate: the installer could not be started\n";
    return kInstallNoInstaller;
  }
  // A started installer's exit status is returned as is, and its merged output has already been
  // written to out.
  return result.exitStatus;
}

}  // namespace lv::updater
