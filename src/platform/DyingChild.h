#pragma once
#include <sys/types.h>

namespace lv {

// What a child started by startChildDyingWithUs is given.
struct ChildStart {
  const char* tool = nullptr;  // a path, or a bare name looked up on PATH
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int input = -1;   // standard input; -1: /dev/null
  int output = -1;  // standard output
  int error = -1;   // standard error; -1: ours
  const char* workingDirectory = nullptr;
  bool ownProcessGroup = false;  // a group of its own, so that what it starts can be ended together
};

// Starts a child that the system ends (SIGKILL) when the calling thread goes, however it
// goes: the privileged helper's tools must not outlive a helper that was killed. The child
// starts with default, unblocked signals and only descriptors 0-2 open. Returns 0 with the
// pid, or the errno of the failed start.
int startChildDyingWithUs(const ChildStart& start, pid_t& pid);

}  // namespace lv
