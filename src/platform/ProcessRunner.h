#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lv {

struct ProcessResult {
  bool started = false;     // false: the tool could not be started at all
  int exitStatus = -1;      // exit code, or 128 + signal number when killed by a signal
  std::string output;       // standard output, read while the process ran
  std::string errorOutput;  // standard error (captured only when asked)
};

struct ProcessOptions {
  bool captureStderr = false;       // otherwise standard error is inherited
  bool mergeStderr = false;         // standard error joins standard output
  std::optional<std::string> input;  // written to standard input, then closed
  std::optional<std::string> workingDirectory;
  std::map<std::string, std::string> extraEnvironment;
  // Called with each chunk of standard output as it arrives.
  std::function<void(const std::string&)> onOutput;
};

// Runs tools as child processes. Arguments go to the tool exactly as given: no shell.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult run(const std::string& tool, const std::vector<std::string>& args,
                            const ProcessOptions& options = {}) = 0;
  // The "/bin/sh -c LINE" form, for command lines whose shell meaning is the point.
  ProcessResult runShell(const std::string& commandLine, const ProcessOptions& options = {});
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  // Whether the tools end when the thread that started them goes, however it goes (the
  // privileged helper's tools must not outlive a helper that was killed).
  enum class Children { Outlive, DieWithUs };
  explicit PosixProcessRunner(Children children = Children::Outlive) : children_(children) {}

  ProcessResult run(const std::string& tool, const std::vector<std::string>& args,
                    const ProcessOptions& options = {}) override;

 private:
  Children children_;
};

}  // namespace lv
