/*
 * Wraps text in single quotes and writes each inner quote as '\'', so it's becomes 'it'\''s'.
 */
#include "core/helper/ShellQuote.h"

namespace lv {

std::string shellQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace lv
