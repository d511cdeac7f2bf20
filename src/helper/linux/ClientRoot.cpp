/*
 * Finds which root folder a client process names, read through a descriptor to its /proc folder.
 * The --root option in its command line comes first, then the LUMIVANE_ROOT variable in its
 * environment. procStrings reads a whole file and splits it at NUL bytes, and rootNamedByProcess
 * skips argv[0] and stops scanning options at "--".
 */
#include "helper/ClientRoot.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "core/helper/HelperProtocol.h"

namespace lv::helper {
namespace {

// The NUL-separated strings of a /proc file; nothing readable gives none.
std::vector<std::string> procStrings(int dir, const char* name) {
  helper_protocol::FileDescriptor fd(::openat(dir, name, O_RDONLY | O_CLOEXEC));
  std::vector<std::string> strings;
  if (!fd.valid()) return strings;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  for (std::size_t start = 0; start < text.size();) {
    // A last string without a trailing NUL ends at the text's end. So "a\0b" gives "a" and "b",
    // while "a\0" gives only "a", with no empty string after it.
    const auto end = std::min(text.find('\0', start), text.size());
    strings.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

}  // namespace

std::optional<std::filesystem::path> rootNamedByProcess(int processDirectory) {
  const auto arguments = procStrings(processDirectory, "cmdline");
  // The last --root counts, as the option parsers take it.
  std::optional<std::filesystem::path> named;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--") break;
    if (arguments[i] == "--root" && i + 1 < arguments.size()) {
      // A "--root" given as the last argument, with no value, is ignored.
      named = arguments[++i];
    } else if (arguments[i].starts_with("--root=")) {
      named = arguments[i].substr(7);
    }
  }
  // An empty value, as in "--root=", means "/".
  if (named) return named->empty() ? std::filesystem::path("/") : *named;
  constexpr std::string_view kRootSetting = "LUMIVANE_ROOT=";
  // An empty LUMIVANE_ROOT= entry is skipped, so only a later non-empty one is taken.
  for (const auto& variable : procStrings(processDirectory, "environ"))
    if (variable.starts_with(kRootSetting) && variable.size() > kRootSetting.size())
      return variable.substr(kRootSetting.size());
  return std::nullopt;
}

}  // namespace lv::helper
