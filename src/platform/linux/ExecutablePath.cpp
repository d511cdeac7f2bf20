/*
 * Finds the running program's file by reading the /proc/self/exe link.
 */
#include "platform/ExecutablePath.h"

namespace lv {

namespace fs = std::filesystem;

fs::path runningExecutable(std::error_code& ec) { return fs::read_symlink("/proc/self/exe", ec); }

fs::path runningExecutable() { return fs::read_symlink("/proc/self/exe"); }

fs::path runningBundle() {
  std::error_code ec;
  // A failed read gives an empty path, and three parents of /a/b/c/d/tool give /a/b.
  return runningExecutable(ec).parent_path().parent_path().parent_path();
}

}  // namespace lv
