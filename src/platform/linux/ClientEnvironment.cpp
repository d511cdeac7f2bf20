#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClientEnvironment.h"

namespace lv {
namespace {

// A /proc file of this process as its NUL-separated entries.
std::vector<std::string> entriesOf(const char* path) {
  std::vector<std::string> entries;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return entries;
  std::string data;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  std::string_view rest = data;
  while (!rest.empty()) {
    const auto end = rest.find('\0');
    entries.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return entries;
}

}  // namespace

void restartWithAllowedEnvironment(int argc, char** argv, bool testRoot,
                                   const std::function<void(const std::vector<std::string>&)>& report) {
  // The environment the process was started with, as the helper will read it: what a
  // library set later, or took away, does not change it.
  std::vector<std::string> kept, dropped;
  for (auto& entry : entriesOf("/proc/self/environ")) {
    const auto verdict = judgeEntry(entry);
    if (verdict == VariableVerdict::Allowed || (verdict == VariableVerdict::TestRootOnly && testRoot)) {
      kept.push_back(std::move(entry));
    } else {
      dropped.push_back(entry.substr(0, entry.find('=')));
    }
  }
  if (dropped.empty()) return;
  if (report) report(dropped);
  std::vector<std::string> arguments;
  if (argv != nullptr) {
    for (int i = 0; i < argc; ++i) arguments.emplace_back(argv[i]);
  } else {
    arguments = entriesOf("/proc/self/cmdline");
  }
  std::vector<char*> args, env;
  for (auto& a : arguments) args.push_back(a.data());
  args.push_back(nullptr);
  for (auto& e : kept) env.push_back(e.data());
  env.push_back(nullptr);
  // The running executable itself, whatever its path now names.
  ::execve("/proc/self/exe", args.data(), env.data());
  std::fprintf(stderr, "Could not start again with a clean environment: %s\n", std::strerror(errno));
  std::fflush(stderr);
  ::_exit(1);
}

}  // namespace lv
