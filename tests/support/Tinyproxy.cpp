/*
 * Runs a real tinyproxy process for one test. It picks a free loopback port, writes a config into
 * dir_ (with a BasicAuth line when a user is given), and spawns the program with stdout and stderr
 * sent to one file. It then polls the port until it accepts a connection. The destructor sends
 * SIGTERM and reaps the child, and url and log read back the port, the credentials and the proxy's
 * log file.
 */
#include "support/Tinyproxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

// posix_spawn is passed this, so the proxy inherits this process's environment.
extern char** environ;

namespace lv::test {
namespace {

constexpr char kProgram[] = "/usr/bin/tinyproxy";

sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// A port nobody listens on now (the kernel's choice).
int freePort() {
  // Binding to port 0 makes the kernel choose a port, which getsockname then reads back into
  // address.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free port");
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A connect that succeeds means something is listening, which the constructor takes as the proxy
// being ready.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(port);
  const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

}  // namespace

// This only checks that the fixed program path is executable by this process.
bool Tinyproxy::available() { return ::access(kProgram, X_OK) == 0; }

Tinyproxy::Tinyproxy(std::filesystem::path dir, const std::string& user, const std::string& password)
    : dir_(std::move(dir)), user_(user), password_(password) {
  std::filesystem::create_directories(dir_);
  port_ = freePort();
  const auto config = dir_ / "tinyproxy.conf";
  {
    std::ofstream out(config);
    out << "Port " << port_ << "\nListen 127.0.0.1\nTimeout 60\nMaxClients 50\n"
        << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\nLogLevel Connect\n"
        << "PidFile \"" << (dir_ / "tinyproxy.pid").string() << "\"\nAllow 127.0.0.1\n";
    // Without a user no BasicAuth line is written, so the proxy asks for no credentials and url
    // carries none.
    if (!user_.empty()) out << "BasicAuth " << user_ << " " << password_ << "\n";
  }
  // "-d" keeps tinyproxy in the foreground, so pid_ is the proxy itself and both waitpid and kill
  // reach it.
  std::vector<std::string> args = {kProgram, "-d", "-c", config.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string output = (dir_ / "tinyproxy.out").string();
  // stdout is opened on the file first and stderr is then duplicated from it, so both streams end
  // up in tinyproxy.out; the dup2 needs the open to have run before it.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start tinyproxy");
  // Bounded wait for the listener (the proxy has no readiness signal).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!accepts(port_)) {
    int status = 0;
    // A child that has already exited is reaped here, and pid_ no longer refers to it.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("tinyproxy ended at start");
    }
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("tinyproxy did not listen");
    // Polling every 10 ms up to the 20-second deadline is at most about 2000 connection attempts.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Tinyproxy::~Tinyproxy() {
  // pid_ is positive only after a successful spawn, so an object whose proxy never started sends
  // no signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::string Tinyproxy::url() const {
  const std::string credentials = user_.empty() ? "" : user_ + ":" + password_ + "@";
  return "http://" + credentials + hostAndPort();
}

std::string Tinyproxy::log() const {
  // The file is read fresh on each call, so it shows what the proxy has written so far; LogLevel
  // Connect in the config decides which lines appear.
  std::ifstream in(dir_ / "tinyproxy.log");
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace lv::test
