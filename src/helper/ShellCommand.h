#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lv::helper {

// Output beyond this ends the command: it is never buffered further.
inline constexpr std::size_t kMaxShellOutput = 64u << 20;

struct ShellResult {
  std::string output;        // standard output, "" when it is not UTF-8
  std::int64_t status = -1;  // exit status of the shell; 128 + n when killed by signal n
};

// Runs a tool as root with exactly these arguments (argv[0] is the tool's path; no shell).
// Standard output is drained while it runs so that any amount of output finishes;
// standard error goes to the helper's own; standard input is /dev/null so a tool cannot
// wait on the helper's input. The tool runs in a process group of its own, which is
// killed when its output passes kMaxShellOutput (a failed run: "" and 128 + SIGKILL) or
// when `stopFd` becomes readable (the helper is stopping). Status 127: it did not start.
ShellResult runTool(const std::vector<std::string>& argv, int stopFd = -1);

// Runs one of the helper's own fixed command lines with "/bin/sh -c" as root, as runTool.
// Never a line a client wrote. Standard output is drained while the
// shell runs so that any amount of output finishes; standard error goes to the helper's
// own; standard input is /dev/null so a command cannot wait on the helper's input.
// The shell runs in a process group of its own, which is killed when its output passes
// kMaxShellOutput (a failed command: "" and 128 + SIGKILL) or when `stopFd` becomes
// readable (the helper is stopping).
ShellResult runShellCommand(const std::string& commandLine, int stopFd = -1);

// The text itself when it is valid UTF-8, otherwise "".
std::string utf8OrEmpty(std::string bytes);

}  // namespace lv::helper
