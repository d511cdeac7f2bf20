/*
 * Runs a tool as a child process, feeding it optional input and collecting its standard output and
 * error through pipes. run opens the pipes, builds argv and an environment, then spawns through
 * posix_spawn or startChildDyingWithUs. It then closes the child's ends here and polls the rest
 * until output and error reach end of file and input is written or refused, and finally reaps the
 * child. Fd closes its descriptor when destroyed, so every early return releases the pipes. The
 * exit status is the child's code, or 128 plus the signal number.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DyingChild.h"
#include "platform/Paths.h"
#include "platform/ProcessRunner.h"

extern char** environ;

namespace lv {
namespace {

// Sole owner of a descriptor, -1 meaning none; copying is deleted so one descriptor is never
// closed twice.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes the descriptor held before taking the new one.
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
  bool open() {
    int fds[2];
    // Close-on-exec from birth: no other child started meanwhile inherits these.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
  }
};

// Keeps the existing flags and adds O_NONBLOCK, so reads and writes return EAGAIN instead of
// stalling the poll loop.
void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// The caller's environment with `extra` over it. The root this process was given is passed
// on, so that the tools it runs work on the same machine; given "/", no root from the
// environment reaches them either.
std::vector<std::string> environmentWith(std::map<std::string, std::string> extra) {
  // With root "/srv/m", LUMIVANE_ROOT=/srv/m is added; with root "/", any inherited LUMIVANE_ROOT
  // is dropped; an explicit value in extra wins in both cases.
  const auto root = Paths::givenProcessRoot();
  const bool dropRoot = root && *root == "/" && !extra.contains("LUMIVANE_ROOT");
  if (root && *root != "/" && !extra.contains("LUMIVANE_ROOT")) extra["LUMIVANE_ROOT"] = root->string();
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string entry(*e);
    const auto eq = entry.find('=');
    // Inherited entries whose name is also in extra are skipped, so each key appears once, with
    // extra's value appended below.
    if (eq != std::string::npos && extra.count(entry.substr(0, eq)) != 0) continue;
    if (dropRoot && entry.starts_with("LUMIVANE_ROOT=")) continue;
    env.push_back(std::move(entry));
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

// The pointers point into strings, which must stay alive and unchanged until the spawn; the
// trailing null ends the array as exec expects.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Writing to a child that has already closed its input must not kill us with SIGPIPE:
// block it for this thread while we talk to the child, then drop any that arrived.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipeSet, &old_);
  }
  ~SigpipeGuard() {
    sigset_t pending;
    sigpending(&pending);
    // A pending SIGPIPE is consumed only when the caller had not blocked it already, leaving the
    // caller's own pending signal alone.
    if (sigismember(&pending, SIGPIPE) == 1 && sigismember(&old_, SIGPIPE) != 1) {
      sigset_t pipeSet;
      sigemptyset(&pipeSet);
      sigaddset(&pipeSet, SIGPIPE);
      const timespec zero{0, 0};
      // A zero timeout takes the pending signal without waiting; EINTR retries.
      while (::sigtimedwait(&pipeSet, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

// Retries waitpid on EINTR; a killed child gives 128 plus its signal, so SIGKILL (9) gives 137,
// and other failures give -1.
int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) == -1) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProcessResult PosixProcessRunner::run(const std::string& tool, const std::vector<std::string>& args,
                                      const ProcessOptions& options) {
  ProcessResult result;
  // A result that is not started means nothing was spawned.
  if (tool.empty()) return result;
  Pipe out, err, in;
  if (!out.open()) return result;
  // A separate error pipe exists only when stderr is captured and not merged into output.
  if (options.captureStderr && !options.mergeStderr && !err.open()) return result;
  if (options.input && !in.open()) return result;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.input) {
    posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  } else {
    // Children never wait on our terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  if (options.mergeStderr)
    posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDERR_FILENO);
  else if (options.captureStderr)
    posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  // Descriptors opened elsewhere without close-on-exec stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (options.workingDirectory)
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory->c_str());

  // The child starts with no blocked signals and default dispositions, whatever ours are.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argvStrings;
  argvStrings.reserve(args.size() + 1);
  // argv[0] is the tool exactly as given.
  argvStrings.push_back(tool);
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  auto argv = pointers(argvStrings);
  auto envStrings = environmentWith(options.extraEnvironment);
  auto envp = pointers(envStrings);

  pid_t pid = -1;
  int rc = 0;
  if (children_ == Children::DieWithUs) {
    // -1 means standard error is neither captured nor merged.
    const int error = options.mergeStderr ? out.write.get() : options.captureStderr ? err.write.get() : -1;
    // This branch passes the descriptors directly; the file actions and attributes built above are
    // used only by the posix_spawn branch.
    rc = startChildDyingWithUs({.tool = tool.c_str(),
                                .argv = argv.data(),
                                .envp = envp.data(),
                                .input = options.input ? in.read.get() : -1,
                                .output = out.write.get(),
                                .error = error,
                                .workingDirectory = options.workingDirectory ? options.workingDirectory->c_str() : nullptr},
                               pid);
  } else {
    // A bare name is looked up on PATH; anything with a slash is taken as the path itself.
    const bool search = tool.find('/') == std::string::npos;
    rc = search ? ::posix_spawnp(&pid, tool.c_str(), &actions, &attr, argv.data(), envp.data())
                : ::posix_spawn(&pid, tool.c_str(), &actions, &attr, argv.data(), envp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // On failure the result stays unstarted and the Fd destructors close all pipe ends.
  if (rc != 0) return result;
  result.started = true;

  // Only the child keeps the ends it uses; an open write end here would hide its EOF.
  out.write.reset();
  err.write.reset();
  in.read.reset();

  // Lives until run returns, covering the exchange and the wait.
  SigpipeGuard sigpipeGuard;
  setNonBlocking(out.read.get());
  if (err.read) setNonBlocking(err.read.get());
  if (in.write) setNonBlocking(in.write.get());

  const std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  std::size_t written = 0;
  // With nothing to send, closing the write end at once gives the child end of file immediately.
  if (in.write && input.empty()) in.write.reset();

  char buffer[65536];
  // Reads until EAGAIN; end of file or an error closes the Fd, which removes it from the loop.
  // onOutput sees each stdout chunk as it arrives, merged stderr included.
  auto drainInto = [&](Fd& fd, std::string& sink, bool isOutput) {
    for (;;) {
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        sink.append(buffer, static_cast<std::size_t>(n));
        if (isOutput && options.onOutput) options.onOutput(std::string(buffer, static_cast<std::size_t>(n)));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      fd.reset();  // end of file or a hard error
      return;
    }
  };

  // Ends once output, error and input ends are all closed.
  while (out.read || err.read || in.write) {
    pollfd fds[3];
    nfds_t count = 0;
    int outIndex = -1, errIndex = -1, inIndex = -1;
    if (out.read) {
      outIndex = static_cast<int>(count);
      fds[count++] = {out.read.get(), POLLIN, 0};
    }
    if (err.read) {
      errIndex = static_cast<int>(count);
      fds[count++] = {err.read.get(), POLLIN, 0};
    }
    if (in.write) {
      inIndex = static_cast<int>(count);
      fds[count++] = {in.write.get(), POLLOUT, 0};
    }
    // No timeout: the loop waits as long as the child keeps its ends open.
    const int ready = ::poll(fds, count, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // A poll failure other than EINTR abandons the remaining exchange; the child is still reaped
      // below.
      break;
    }
    if (outIndex >= 0 && fds[outIndex].revents != 0) drainInto(out.read, result.output, true);
    if (errIndex >= 0 && fds[errIndex].revents != 0) drainInto(err.read, result.errorOutput, false);
    if (inIndex >= 0 && fds[inIndex].revents != 0) {
      if ((fds[inIndex].revents & (POLLERR | POLLHUP)) != 0) {
        in.write.reset();  // the child stopped reading
      } else {
        // Non-blocking writes may be partial: if one accepts 65536 of 100000 bytes, written
        // becomes 65536 and the next POLLOUT continues from there.
        const ssize_t n = ::write(in.write.get(), input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) in.write.reset();
        if (written >= input.size()) in.write.reset();
      }
    }
  }
  // Closing the read ends before waiting makes a child still writing get EPIPE or SIGPIPE instead
  // of blocking on a full pipe while we wait.
  in.write.reset();
  out.read.reset();
  err.read.reset();

  result.exitStatus = waitForExit(pid);
  return result;
}

}  // namespace lv
