// com.lv.uk.VaneHelper: the privileged helper. One composition root: the socket, the
// verifier and the service are built here and handed to each other.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/helper/HelperProtocol.h"
#include "core/log/Log.h"
#include "core/net/HttpClient.h"
#include "core/config/Settings.h"
#include "core/log/StackTrace.h"
#include "core/config/Utilities.h"
#include "helper/CodeSigning.h"
#include "helper/HelperBless.h"
#include "helper/HelperService.h"
#include "helper/linux/ProcCodeVerifier.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"

namespace {

namespace fs = std::filesystem;
using lv::helper_protocol::FileDescriptor;

// The socket systemd opened for us (socket activation), when it started us.
FileDescriptor activatedSocket() {
  const char* pid = std::getenv("LISTEN_PID");
  const char* fds = std::getenv("LISTEN_FDS");
  if (pid == nullptr || fds == nullptr) return {};
  if (std::strtol(pid, nullptr, 10) != ::getpid() || std::strtol(fds, nullptr, 10) < 1) return {};
  constexpr int kFirstActivatedFd = 3;
  ::fcntl(kFirstActivatedFd, F_SETFD, FD_CLOEXEC);  // shells we run must not inherit it
  ::unsetenv("LISTEN_PID");
  ::unsetenv("LISTEN_FDS");
  ::unsetenv("LISTEN_FDNAMES");
  return FileDescriptor(kFirstActivatedFd);
}

FileDescriptor listenOn(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path) {
    LV_LOG_ERROR("Socket path too long: {}", text);
    return {};
  }
  std::memcpy(address.sun_path, text.data(), text.size());
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  // A socket left by an earlier run is replaced; any other file stays and fails the bind.
  struct stat st{};
  if (::lstat(text.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(text.c_str());
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid() || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    LV_LOG_ERROR("Cannot listen on {}: {}", text, std::strerror(errno));
    return {};
  }
  // Every local user's agent may connect; the helper checks each sender itself.
  ::chmod(text.c_str(), 0666);
  return fd;
}

std::chrono::milliseconds millisecondsSetting(const char* name, std::chrono::milliseconds shipped) {
  const std::string text = lv::setting(name, std::to_string(shipped.count()));
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || value <= 0) return shipped;
  return std::chrono::milliseconds(value);
}

int serve(const lv::Paths& paths, const std::string& socketOption,
          const std::vector<std::string>& allowClients) {
  {
    // What a write killed halfway left behind goes before anything is served.
    lv::Utilities utilities(std::make_shared<lv::Paths>(paths), nullptr);
    lv::removeStaleTemporaries(utilities.adminConfigurationFilePath());
    lv::removeStaleTemporaries(utilities.keyCacheFilePath());
  }
  FileDescriptor listener = activatedSocket();
  if (!listener.valid()) {
    fs::path socketPath = socketOption.empty() ? paths.helperSocket() : fs::path(socketOption);
    listener = listenOn(socketPath);
  }
  if (!listener.valid()) return 1;

  LV_LOG_INFO("Configuring connection event handler for helper");
  // The client requirement: the installed agent, plus clients named for development.
  std::vector<fs::path> allowed = {paths.resolve(
      lv::setting("LUMIVANE_AGENT_EXECUTABLE", "/Applications/Lumivane.app/Contents/MacOS/Lumivane"))};
  for (const auto& client : allowClients) {
    std::error_code ec;
    auto canonical = fs::weakly_canonical(client, ec);
    allowed.push_back(ec ? fs::path(client) : canonical);
  }
  auto verifier = std::make_shared<lv::helper::ProcCodeVerifier>(
      std::move(allowed), lv::setting("LUMIVANE_HELPER_MAPPING_RECORDS", "on") != "off");
  if (verifier->watchesMappings()) LV_LOG_INFO("Executable mappings of clients are watched through the kernel's records.");
  LV_LOG_INFO("Set Certificate Requirements: {}", 0);

  // What root downloads and installs on the real machine comes over https only.
  lv::HttpClient::requireHttps(paths.root() == "/");
  lv::helper::HelperPolicy policy;
  policy.root = paths.root();
  policy.refuseSettingOverrides = paths.root() == "/";
  policy.limits.idle = millisecondsSetting("LUMIVANE_HELPER_IDLE_TIMEOUT_MS", policy.limits.idle);
  policy.limits.reply = millisecondsSetting("LUMIVANE_HELPER_REPLY_TIMEOUT_MS", policy.limits.reply);
  lv::helper::HelperService service(verifier, policy);
  // Signals are taken by one thread, which stops the service cleanly.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  std::thread stopper([&service, stopSignals] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    service.stop();
  });
  const bool clean = service.run(listener.get());
  if (!clean) {
    // A handler that cannot be interrupted (a network fetch) does not hold back the stop.
    lv::log::logger()->flush();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // The service may have ended on its own: wake the signal thread, and let it finish
  // before the service goes away.
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before any thread starts, so only the signal thread receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"com.lv.uk.VaneHelper: the Lumivane privileged helper"};
  std::string root, socket;
  std::vector<std::string> allowClients;
  bool bless = false;
  app.add_option("--root", root, "resolve every system path under this folder");
  app.add_option("--socket", socket, "listen on this socket when not started by systemd");
  app.add_option("--allow-client", allowClients, "also accept this client executable")
      ->allow_extra_args(false);
  app.add_flag("--bless", bless, "install this copy of the helper (run as root by the agent)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  try {
    lv::Paths::setProcessRoot(root);
    auto paths = lv::Paths::fromEnvironment();
    lv::chooseSettingsSource(paths->root());
    // Each message's own lines are debug lines: at info a busy helper would write a few
    // hundred bytes per request.
    if (lv::setting("LUMIVANE_HELPER_LOG_LEVEL", "info") == "debug") lv::log::logger()->set_level(spdlog::level::debug);
    if (bless) return lv::helper::blessInstalledCopy(*paths) ? 0 : 1;
    return serve(*paths, socket, allowClients);
  } catch (const std::exception& e) {
    LV_LOG_ERROR("Exception caught in the helper. Reason: {} Trace: {}", e.what(), lv::stackTrace());
    return 1;
  }
}
