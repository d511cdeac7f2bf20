#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ClientEnvironment.h"
#include "platform/linux/ProcStrings.h"

namespace lv {
namespace {

using linux_proc::procStrings;

}  // namespace

void restartWithAllowedEnvironment(int argc, char** argv, bool testRoot,
                                   const std::function<void(const std::vector<std::string>&)>& report) {
  // The environment the process was started with, as the helper will read it: what a
  // library set later, or took away, does not change it.
  std::vector<std::string> kept, dropped;
  for (auto& entry : procStrings("/proc/self/environ")) {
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
    arguments = procStrings("/proc/self/cmdline");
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
