#include "platform/Workspace.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/DirectoryWalk.h"
#include "platform/PropertyList.h"

extern char** environ;

namespace lv {
namespace {

namespace fs = std::filesystem;

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool isDirectory(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Starts `executable` with no arguments, detached: the intermediate child puts it in a new
// session and exits at once, so the application is nobody's zombie and outlives the agent.
// True once the exec itself has succeeded. With `root` other than "/", the program is told
// the machine it runs for (LUMIVANE_ROOT), as our own programs are, so that it counts as
// one of that machine's running applications.
bool spawnDetached(const fs::path& executable, std::vector<std::string> arguments = {},
                   const fs::path& root = "/") {
  const std::string exe = executable.string();
  std::vector<char*> argv = {const_cast<char*>(exe.c_str())};
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Built before the fork: the child may only make async-signal-safe calls.
  constexpr std::string_view kRootSetting = "LUMIVANE_ROOT=";
  std::string rootSetting = std::string(kRootSetting) + root.string();
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (root == "/" || !std::string_view(*e).starts_with(kRootSetting)) envp.push_back(*e);
  if (root != "/") envp.push_back(rootSetting.data());
  envp.push_back(nullptr);

  int status[2];
  if (::pipe2(status, O_CLOEXEC) != 0) return false;

  const pid_t child = ::fork();
  if (child < 0) {
    ::close(status[0]);
    ::close(status[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here on.
    ::close(status[0]);
    ::setsid();
    const pid_t app = ::fork();
    if (app < 0) {
      const int err = errno;
      (void)!::write(status[1], &err, sizeof err);
      ::_exit(1);
    }
    if (app > 0) ::_exit(0);
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      ::dup2(null, STDERR_FILENO);
      if (null > STDERR_FILENO) ::close(null);
    }
    (void)!::chdir("/");
    if (exe.find('/') == std::string::npos)
      ::execvpe(exe.c_str(), argv.data(), envp.data());
    else
      ::execve(exe.c_str(), argv.data(), envp.data());
    const int err = errno;
    (void)!::write(status[1], &err, sizeof err);
    ::_exit(127);
  }

  ::close(status[1]);
  int childStatus = 0;
  while (::waitpid(child, &childStatus, 0) < 0 && errno == EINTR) {
  }
  // End of file without a word means the exec went through.
  int err = 0;
  ssize_t got;
  while ((got = ::read(status[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(status[0]);
  return got == 0 && WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0;
}

}  // namespace

LinuxWorkspace::LinuxWorkspace(std::shared_ptr<const Paths> paths) : paths_(std::move(paths)) {}

std::optional<fs::path> LinuxWorkspace::locateApplication(const std::string& appName) const {
  if (appName.empty()) return std::nullopt;
  if (appName.front() == '/') {
    const fs::path bundle = paths_->resolve(appName);
    // A path never leaves the root through "..".
    for (const auto& part : fs::path(appName))
      if (part == "..") return std::nullopt;
    if (isDirectory(bundle)) return bundle;
    return std::nullopt;
  }
  if (appName.find('/') != std::string::npos || appName == "." || appName == "..")
    return std::nullopt;

  const std::string bundleName = endsWith(appName, ".app") ? appName : appName + ".app";
  std::vector<fs::path> folders = {paths_->resolve("/Applications"),
                                   paths_->resolve("/System/Applications")};
  if (auto home = paths_->userHome()) folders.push_back(*home / "Applications");

  for (const auto& folder : folders)
    if (isDirectory(folder / bundleName)) return folder / bundleName;

  // Then anywhere below "/Applications", first in enumeration order.
  std::optional<fs::path> found;
  walkDirectory(
      folders.front(),
      [&](const DirectoryEntry& entry) {
        if (entry.isDirectory && entry.name == bundleName) {
          found = entry.path();
          return WalkStep::Stop;
        }
        return WalkStep::Descend;
      },
      nullptr);
  return found;
}

std::optional<fs::path> LinuxWorkspace::bundleExecutable(const fs::path& bundle) {
  const auto info = plist::readFile(bundle / "Contents" / "Info.plist");
  if (!info || !info->is_object()) return std::nullopt;
  const auto it = info->find("CFBundleExecutable");
  if (it == info->end() || !it->is_string()) return std::nullopt;
  const std::string name = it->get<std::string>();
  // The name is a file in Contents/MacOS, never a path out of it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::nullopt;
  const fs::path executable = bundle / "Contents" / "MacOS" / name;
  struct stat st{};
  if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (::access(executable.c_str(), X_OK) != 0) return std::nullopt;
  return executable;
}

bool LinuxWorkspace::launchApplication(const std::string& appName) {
  const auto bundle = locateApplication(appName);
  if (!bundle) return false;
  const auto executable = bundleExecutable(*bundle);
  if (!executable) return false;
  return spawnDetached(*executable, {}, paths_->root());
}

namespace {
std::string opener() {
  const char* tool = std::getenv("LUMIVANE_OPEN_TOOL");
  return tool != nullptr && *tool != '\0' ? tool : "xdg-open";
}
}  // namespace

bool LinuxWorkspace::openFile(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  return spawnDetached(opener(), {file.string()});
}

bool LinuxWorkspace::openURL(const std::string& url) {
  if (url.empty()) return false;
  return spawnDetached(opener(), {url});
}

}  // namespace lv
