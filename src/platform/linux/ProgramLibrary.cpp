#include "platform/ProgramLibrary.h"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>

#include "platform/ExecutablePath.h"

namespace lv {

int runProgramLibrary(const std::string& name, const char* entry, int argc, char** argv) {
  std::error_code ec;
  const auto folder = runningExecutable(ec).parent_path();
  if (ec) {
    std::fprintf(stderr, "Could not find the running program: %s\n", ec.message().c_str());
    return 1;
  }
  const std::string path = (folder.parent_path() / "Frameworks" / ("lib" + name + ".so")).string();
  // Everything bound now: a missing symbol shows here, not halfway through a run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "Could not load %s: %s\n", path.c_str(), ::dlerror());
    return 1;
  }
  using Entry = int (*)(int, char**);
  auto* run = reinterpret_cast<Entry>(::dlsym(handle, entry));
  if (run == nullptr) {
    std::fprintf(stderr, "%s has no entry %s\n", path.c_str(), entry);
    return 1;
  }
  // The library stays loaded until the process ends.
  return run(argc, argv);
}

}  // namespace lv
