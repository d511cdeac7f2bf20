#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "core/log/Log.h"

namespace {

// Outside text with line breaks or terminal escapes stays on its own line, visibly.
TEST(EscapingLogger, ControlCharactersOfAMessageAreEscaped) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("[%l] %v");
  lv::log::EscapingLogger logger("t", sink);
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {"tessarinehub://x\n[error] forged line", "tessarinehub://x\\n[error] forged line"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"plain text, unicode \xc3\xa9", "plain text, unicode \xc3\xa9"},
  };
  for (const auto& c : cases) {
    out.str("");
    logger.info("URL: {}", c.text);
    EXPECT_EQ(out.str(), "[info] URL: " + c.logged + "\n");
  }
}

}  // namespace
