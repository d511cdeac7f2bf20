// Apple .strings tables (UTF-8 or UTF-16, comments, escapes) from the bundle's resources.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "FuzzSupport.h"
#include "platform/Localization.h"

namespace {

// A table in its quoted form: every byte as itself except quote, backslash and controls.
std::string quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%03o", c);
      out += octal;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

LV_FUZZ_QUIET_LOGGER()

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto table = lv::LocalizationTable::parse(input);
  if (!table) return 0;
  std::string written;
  for (const auto& [key, text] : table->entries()) {
    LV_FUZZ_CHECK(table->has(key) && table->text(key) == text);
    written += quote(key) + " = " + quote(text) + ";\n";
  }
  // Its own quoted form reads back as the same table.
  const auto again = lv::LocalizationTable::parse(written);
  LV_FUZZ_CHECK(again && again->entries() == table->entries());
  return 0;
}
