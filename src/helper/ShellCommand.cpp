#include "helper/ShellCommand.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/helper/HelperProtocol.h"
#include "core/config/Settings.h"
#include "platform/DyingChild.h"

extern char** environ;

namespace lv::helper {

using helper_protocol::FileDescriptor;

std::string utf8OrEmpty(std::string bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0, n = bytes.size();
  while (i < n) {
    unsigned char c = s[i];
    std::size_t extra;
    std::uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07;
    } else {
      return {};
    }
    if (i + extra >= n) return {};  // sequence cut off at the end
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return {};
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
    i += extra + 1;
  }
  return bytes;
}

ShellResult runShellCommand(const std::string& commandLine, int stopFd) {
  return runTool({lv::setting("LUMIVANE_SHELL", "/bin/sh"), "-c", commandLine}, stopFd);
}

ShellResult runTool(const std::vector<std::string>& arguments, int stopFd) {
  if (arguments.empty()) return {"", 127};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("Error creating pipe");
    return {"", -1};
  }
  FileDescriptor readEnd(fds[0]), writeEnd(fds[1]);

  // A group of its own, so that everything the line started can be ended together; the
  // tool itself goes with the thread that started it, also when the helper is killed.
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = lv::startChildDyingWithUs({.tool = arguments.front().c_str(),
                                            .argv = argv.data(),
                                            .envp = environ,
                                            .output = writeEnd.get(),
                                            .ownProcessGroup = true},
                                           pid);
  writeEnd.reset();
  if (rc != 0) {
    std::fprintf(stderr, "Error starting %s: %s\n", arguments.front().c_str(), std::strerror(rc));
    return {"", 127};
  }

  std::string output;
  bool ended = false;  // killed for too much output, or because the helper stops
  char buffer[65536];
  for (;;) {
    pollfd waits[2] = {{readEnd.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
    int ready = ::poll(waits, stopFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (stopFd >= 0 && waits[1].revents != 0) {
      ended = true;
      break;
    }
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (n == 0) break;
    if (output.size() + static_cast<std::size_t>(n) > kMaxShellOutput) {
      std::fprintf(stderr, "Output of %s went over %zu bytes; it was ended.\n", arguments.front().c_str(), kMaxShellOutput);
      ended = true;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  if (ended) {
    ::kill(-pid, SIGKILL);
    std::string().swap(output);
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {"", -1};
  }
  if (ended) return {"", 128 + SIGKILL};
  std::int64_t exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                            : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                  : -1;
  return {utf8OrEmpty(std::move(output)), exitStatus};
}

}  // namespace lv::helper
