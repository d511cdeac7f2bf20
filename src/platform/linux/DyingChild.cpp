#include "platform/DyingChild.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lv {

// fork and exec with PR_SET_PDEATHSIG. Between fork and exec only async-signal-safe calls;
// a failed start is reported by the child through a close-on-exec pipe.
int startChildDyingWithUs(const ChildStart& start, pid_t& pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = ::getpid();
  const bool search = std::strchr(start.tool, '/') == nullptr;
  pid = ::fork();
  if (pid < 0) {
    const int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return e;
  }
  if (pid == 0) {
    auto fail = [&](int e) {
      (void)!::write(report[1], &e, sizeof e);
      ::_exit(127);
    };
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    if (::getppid() != parent) ::_exit(127);  // the parent went before the line above
    if (start.ownProcessGroup && ::setpgid(0, 0) != 0) fail(errno);
    const int in = start.input >= 0 ? start.input : ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(start.output, STDOUT_FILENO) < 0) fail(errno);
    if (start.error >= 0 && ::dup2(start.error, STDERR_FILENO) < 0) fail(errno);
    // Descriptors opened elsewhere without close-on-exec stay with us; the report pipe
    // closes itself at exec.
    for (int fd = 3; fd < report[1]; ++fd) ::close(fd);
    ::close_range(static_cast<unsigned>(report[1]) + 1, ~0U, 0);
    if (start.workingDirectory != nullptr && ::chdir(start.workingDirectory) != 0) fail(errno);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &standard, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (search) {
      ::execvpe(start.tool, start.argv, start.envp);
    } else {
      ::execve(start.tool, start.argv, start.envp);
    }
    fail(errno);
  }
  ::close(report[1]);
  int childError = 0;
  ssize_t n;
  while ((n = ::read(report[0], &childError, sizeof childError)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof childError)) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return childError != 0 ? childError : ENOEXEC;
  }
  return 0;
}

}  // namespace lv
