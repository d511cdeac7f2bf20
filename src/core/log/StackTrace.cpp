#include "core/log/StackTrace.h"

#include <execinfo.h>

#include <cstdlib>

namespace lv {

std::string stackTrace() {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  char** symbols = ::backtrace_symbols(frames, count);
  if (symbols == nullptr) return {};
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < count; ++i) {
    if (!out.empty()) out += '\n';
    out += symbols[i];
  }
  std::free(symbols);
  return out;
}

}  // namespace lv
