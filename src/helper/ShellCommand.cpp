/*
 * Runs an external tool, or one shell line, as a child in its own process group and collects its
 * standard output through a close-on-exec pipe. runShellCommand only wraps the line in the
 * configured shell's "-c" and hands it to runTool. runTool starts the child, then polls the pipe
 * together with an optional stop descriptor, and kills the whole group on overflow or stop. It
 * then waits for the child and turns its status into the exit code, 128 + signal, or -1; output
 * that is not UTF-8 comes back empty.
 */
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
#include "core/wire/Utf8.h"
#include "platform/DyingChild.h"

extern char** environ;

namespace lv::helper {

using helper_protocol::FileDescriptor;

// Taken by value, so valid text is moved out rather than copied.
std::string utf8OrEmpty(std::string bytes) { return isUtf8(bytes) ? std::move(bytes) : std::string(); }

ShellResult runShellCommand(const std::string& commandLine, int stopFd) {
  // The shell comes from the LUMIVANE_SHELL setting, with /bin/sh as the default; the whole line
  // is a single argument after "-c".
  return runTool({lv::setting("LUMIVANE_SHELL", "/bin/sh"), "-c", commandLine}, stopFd);
}

ShellResult runTool(const std::vector<std::string>& arguments, int stopFd) {
  // An empty argument list reports 127, like a tool that could not be started.
  if (arguments.empty()) return {"", 127};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    std::perror("Error creating pipe");
    return {"", -1};
  }
  // Both ends are owned here, so every early return closes them.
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
  // The parent's copy of the write end must be closed, or read would never see end of file after
  // the child exits.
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
    // With no stop descriptor, only the pipe is watched; -1 waits without a time limit.
    int ready = ::poll(waits, stopFd >= 0 ? 2 : 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop is checked before reading, so it wins even when output is still pending.
    if (stopFd >= 0 && waits[1].revents != 0) {
      ended = true;
      break;
    }
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    // End of file comes only once every write end is closed, including copies inherited by the
    // tool's own children.
    if (n == 0) break;
    // Checked before appending. With the 64 MiB limit and 63.99 MiB already held, a 64 KiB chunk
    // ends the run and is not kept.
    if (output.size() + static_cast<std::size_t>(n) > kMaxShellOutput) {
      std::fprintf(stderr, "Output of %s went over %zu bytes; it was ended.\n", arguments.front().c_str(), kMaxShellOutput);
      ended = true;
      break;
    }
    output.append(buffer, static_cast<std::size_t>(n));
  }
  if (ended) {
    ::kill(-pid, SIGKILL);
    // Swapping with an empty string releases the buffer's memory, not just its contents.
    std::string().swap(output);
  }
  readEnd.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return {"", -1};
  }
  // A run this code killed always reports 128 + SIGKILL and no output.
  if (ended) return {"", 128 + SIGKILL};
  // For example, exit code 3 gives 3, a SIGTERM (15) gives 143, and any other state gives -1.
  std::int64_t exitStatus = WIFEXITED(status) ? WEXITSTATUS(status)
                            : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                  : -1;
  return {utf8OrEmpty(std::move(output)), exitStatus};
}

}  // namespace lv::helper
