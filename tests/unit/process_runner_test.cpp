/*
 * Drives PosixProcessRunner with real child processes. run takes a tool path and an argument
 * vector, runShell takes a shell line, and both return started, exitStatus, output and
 * errorOutput. ProcessOptions shapes a run: input, capturing or merging standard error, a chunk
 * callback, working folder and extra environment. The tests check that arguments pass without
 * shell interpretation and that a signal death reports 128 plus the signal number. They also check
 * that a tool that cannot start gives started false with no output, and that large flows both ways
 * complete. Finally, stray descriptors, a blocked signal mask and EINTR must not leak into or
 * break a run.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ProcessRunner.h"
#include "support/TempRoot.h"

namespace {

// A piece is kept only once its NUL arrives, so text after the last NUL is dropped; "a\0\0" gives
// {"a", ""}.
std::vector<std::string> splitOnNul(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : text) {
    if (c == '\0') {
      parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  return parts;
}

// A script that prints each argument it got, NUL-terminated.
std::filesystem::path argvEcho(const lv::test::TempRoot& root) {
  // printf '%s\0' writes each "$@" item byte for byte followed by a NUL, so empty arguments come
  // back too.
  auto script = root.write("/bin/argv-echo", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\0' \"$a\"; done\n");
  // owner_all sets the mode to read, write and execute for the owner only, which makes the script
  // runnable.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  return script;
}

}  // namespace

TEST(PosixProcessRunner, ArgumentsArriveLiterallyWithoutAnyShell) {
  lv::test::TempRoot root;
  // Each argument would change meaning if a shell parsed it, through quoting, expansion,
  // substitution, globbing, separators or redirection. The empty string and the trailing space
  // check that nothing is dropped or trimmed.
  const std::vector<std::string> args = {
      "two words", "\"double\"", "'single'", "$HOME", "${PATH}", "`id`", "$(id)", "line1\nline2",
      "", "*", "a;b", "x|y", "back\\slash", "--option=value", "> redirected", "trailing space "};
  lv::PosixProcessRunner runner;
  const auto viaScript = runner.run(argvEcho(root).string(), args);
  ASSERT_TRUE(viaScript.started);
  EXPECT_EQ(viaScript.exitStatus, 0);
  EXPECT_EQ(splitOnNul(viaScript.output), args);
  // Looks for the file that "> redirected" would have created had a shell parsed it as a
  // redirection.
  EXPECT_FALSE(std::filesystem::exists(root / "/bin/redirected"));

  // printf reuses its format for each remaining argument, so the same arguments must reach a tool
  // that is not a shell script intact.
  std::vector<std::string> printfArgs = {"%s\\0"};
  printfArgs.insert(printfArgs.end(), args.begin(), args.end());
  const auto viaPrintf = runner.run("/usr/bin/printf", printfArgs);
  EXPECT_EQ(splitOnNul(viaPrintf.output), args);
}

TEST(PosixProcessRunner, ExitStatusAndSignals) {
  struct Case {
    const char* line;
    int status;
  };
  // A shell that kills itself is reported as 128 plus the signal number, for example 128 + 15 =
  // 143 for SIGTERM.
  const std::vector<Case> cases = {
      {"exit 0", 0}, {"exit 1", 1}, {"exit 3", 3}, {"exit 255", 255},
      {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL},
  };
  lv::PosixProcessRunner runner;
  for (const auto& c : cases) {
    const auto result = runner.runShell(c.line);
    EXPECT_TRUE(result.started) << c.line;
    EXPECT_EQ(result.exitStatus, c.status) << c.line;
  }
}

TEST(PosixProcessRunner, ToolThatCannotStartReportsNotStarted) {
  lv::test::TempRoot root;
  auto notExecutable = root.write("/bin/plain-file", "#!/bin/sh\necho hi\n");
  std::filesystem::permissions(notExecutable, std::filesystem::perms::owner_read);
  // The cases are a missing path, a file without execute permission, a folder, a name not found on
  // PATH, and the empty string.
  const std::vector<std::string> tools = {
      (root / "/bin/missing").string(), notExecutable.string(), (root / "/bin").string(),
      "lumivane-no-such-tool-on-path", ""};
  lv::PosixProcessRunner runner;
  for (const auto& tool : tools) {
    const auto result = runner.run(tool, {"x"});
    EXPECT_FALSE(result.started) << tool;
    EXPECT_TRUE(result.output.empty()) << tool;
  }
}

TEST(PosixProcessRunner, LargeOutputOnBothStreamsNeverBlocks) {
  constexpr std::size_t kMiB = 1024 * 1024;
  lv::PosixProcessRunner runner;
  // 2 MiB is 2,097,152 bytes, all on standard output.
  const auto plain = runner.run("/usr/bin/head", {"-c", std::to_string(2 * kMiB), "/dev/zero"});
  EXPECT_EQ(plain.exitStatus, 0);
  EXPECT_EQ(plain.output.size(), 2 * kMiB);

  // The child fills standard error first; we must keep reading both.
  lv::ProcessOptions options;
  options.captureStderr = true;
  std::size_t chunked = 0;
  options.onOutput = [&](const std::string& chunk) { chunked += chunk.size(); };
  // The shell writes 1 MiB to standard error before anything to standard output. If only standard
  // output were drained, the child would stall on a full error pipe.
  const auto both = runner.runShell("head -c 1048576 /dev/zero >&2; head -c 1048576 /dev/zero", options);
  EXPECT_EQ(both.exitStatus, 0);
  EXPECT_EQ(both.output.size(), kMiB);
  EXPECT_EQ(both.errorOutput.size(), kMiB);
  // onOutput sees standard output only, so its chunks add up to 1 MiB, not 2.
  EXPECT_EQ(chunked, kMiB);
}

TEST(PosixProcessRunner, StandardErrorIsCapturedSeparatelyOrMerged) {
  const std::string line = "printf out1; printf err >&2; printf out2";
  lv::PosixProcessRunner runner;
  lv::ProcessOptions capture;
  capture.captureStderr = true;
  const auto separate = runner.runShell(line, capture);
  EXPECT_EQ(separate.output, "out1out2");
  EXPECT_EQ(separate.errorOutput, "err");

  lv::ProcessOptions merge;
  merge.mergeStderr = true;
  const auto merged = runner.runShell(line, merge);
  // The merged text keeps the order of the writes: out1, err, out2.
  EXPECT_EQ(merged.output, "out1errout2");
  EXPECT_TRUE(merged.errorOutput.empty());
}

TEST(PosixProcessRunner, StandardInput) {
  lv::PosixProcessRunner runner;
  // 3 MiB plus 17 bytes, so the length is not a round buffer multiple, filled with i*31 mod 251.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 251);
  lv::ProcessOptions withBig;
  withBig.input = big;
  // cat writes back while we still write: both directions must keep moving.
  const auto echoed = runner.run("/bin/cat", {}, withBig);
  EXPECT_EQ(echoed.exitStatus, 0);
  // EXPECT_TRUE on == keeps a mismatch from printing two 3 MiB strings.
  EXPECT_TRUE(echoed.output == big);

  lv::ProcessOptions empty;
  empty.input = std::string();
  EXPECT_EQ(runner.run("/bin/cat", {}, empty).output, "");
  // Without input the child reads end of file at once instead of waiting.
  EXPECT_EQ(runner.run("/bin/cat", {}).output, "");

  // A child that never reads its input must not take us down with SIGPIPE.
  const auto ignored = runner.run("/bin/true", {}, withBig);
  // The 3 MiB input goes to a child that exits without reading; the run must still report a normal
  // start and status 0.
  EXPECT_TRUE(ignored.started);
  EXPECT_EQ(ignored.exitStatus, 0);
}

TEST(PosixProcessRunner, ChildInheritsNoStrayDescriptorsAndNoBlockedSignals) {
  const int stray = ::open("/dev/null", O_RDONLY);  // deliberately without close-on-exec
  ASSERT_GE(stray, 0);
  // A second copy at the fixed number 77, well above the low descriptors.
  ASSERT_EQ(::dup2(stray, 77), 77);
  sigset_t term, old;
  sigemptyset(&term);
  // SIGTERM is blocked in this thread while the children are started, which tests whether children
  // inherit the mask.
  sigaddset(&term, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &term, &old);

  lv::PosixProcessRunner runner;
  // For each of 3, the stray number and 77, prints open:N if the shell sees it open, so empty
  // output means none were inherited.
  const auto fds = runner.runShell("for fd in 3 " + std::to_string(stray) +
                                   " 77; do [ -e /proc/self/fd/$fd ] && printf 'open:%s ' $fd; done; exit 0");
  // If the child's mask were inherited, the kill would stay pending and the shell would exit 9;
  // with it cleared, the result is 128 + SIGTERM.
  const auto killed = runner.runShell("kill -TERM $$; exit 9");

  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(77);
  ::close(stray);
  EXPECT_EQ(fds.output, "");
  EXPECT_EQ(killed.exitStatus, 128 + SIGTERM);
}

TEST(PosixProcessRunner, WorkingDirectoryAndExtraEnvironment) {
  lv::test::TempRoot root;
  ::setenv("LV_RUNNER_KEEP", "kept", 1);
  ::setenv("LV_RUNNER_OVERRIDE", "old", 1);
  lv::ProcessOptions options;
  options.workingDirectory = root.path().string();
  // The override value holds $HOME literally, and it must reach the child unexpanded.
  options.extraEnvironment = {{"LV_RUNNER_OVERRIDE", "new value $HOME"}, {"LV_RUNNER_ADDED", "added"}};
  lv::PosixProcessRunner runner;
  const auto result = runner.runShell(
      "pwd; printf '%s|%s|%s' \"$LV_RUNNER_KEEP\" \"$LV_RUNNER_OVERRIDE\" \"$LV_RUNNER_ADDED\"", options);
  ::unsetenv("LV_RUNNER_KEEP");
  ::unsetenv("LV_RUNNER_OVERRIDE");
  // The expected folder is the canonical path of the root, followed by the three variables in
  // order.
  EXPECT_EQ(result.output, std::filesystem::canonical(root.path()).string() + "\nkept|new value $HOME|added");

  lv::ProcessOptions missingFolder;
  missingFolder.workingDirectory = (root / "/no/such/folder").string();
  // A working folder that does not exist makes the run count as not started.
  EXPECT_FALSE(runner.run("/bin/pwd", {}, missingFolder).started);
}

namespace {
void onAlarm(int) {}
}  // namespace

TEST(PosixProcessRunner, InterruptedCallsAreResumed) {
  // Signals without SA_RESTART break poll, read, write and waitpid with EINTR.
  struct sigaction action {};
  // The handler does nothing, and sa_flags stays zero, so interrupted calls are not restarted.
  action.sa_handler = onAlarm;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  ::sigaction(SIGALRM, &action, &previous);
  // SIGALRM every 500 microseconds, the first after 500, so calls are interrupted many times
  // during one run.
  itimerval every{{0, 500}, {0, 500}};
  ::setitimer(ITIMER_REAL, &every, nullptr);

  lv::ProcessOptions options;
  options.input = std::string(512 * 1024, 'i');
  lv::PosixProcessRunner runner;
  const auto result = runner.runShell(
      "cat >/dev/null; for i in 1 2 3 4 5 6 7 8; do head -c 100000 /dev/zero; sleep 0.02; done; exit 4", options);

  itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  ::sigaction(SIGALRM, &previous, nullptr);
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitStatus, 4);
  // 8 × 100,000 = 800,000 bytes, all of which must arrive despite the interruptions.
  EXPECT_EQ(result.output.size(), 800000u);
}
