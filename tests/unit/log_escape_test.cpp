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

// A tool's output of megabytes makes one bounded line, cut between characters.
TEST(EscapingLogger, LongMessageKeepsItsBeginningAndSaysWhatWasLeftOut) {
  std::ostringstream out;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
  sink->set_pattern("%v");
  lv::log::EscapingLogger logger("t", sink);
  constexpr auto kMax = lv::log::EscapingLogger::kLongestMessage;
  const struct {
    std::string text;
    std::string logged;
  } cases[] = {
      {std::string(kMax, 'a'), std::string(kMax, 'a')},
      {std::string(kMax + 1, 'a'), std::string(kMax, 'a') + " ... (1 bytes not logged)"},
      // A two-byte character across the limit is left out whole.
      {std::string(kMax - 1, 'a') + "\xc3\xa9" + "z", std::string(kMax - 1, 'a') + " ... (3 bytes not logged)"},
      // Escaping applies to what is kept.
      {std::string(3 * kMax, '\0'), [] {
         std::string kept;
         for (std::size_t i = 0; i < kMax; ++i) kept += "\\x00";
         return kept + " ... (" + std::to_string(2 * kMax) + " bytes not logged)";
       }()},
  };
  for (const auto& c : cases) {
    out.str("");
    logger.info("{}", c.text);
    EXPECT_EQ(out.str(), c.logged + "\n");
  }
}

}  // namespace
