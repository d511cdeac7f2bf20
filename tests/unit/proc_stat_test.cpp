// The start time in /proc/<pid>/stat, counted from the last ')' since the command name
// is the process's own choice.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/ProcStat.h"

namespace {

TEST(ProcStat, StartTimeIsField22AfterTheCommandName) {
  const std::string fields = " S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 987654321 1000 10\n";
  struct Case {
    std::string stat;
    std::optional<unsigned long long> start;
  };
  const Case cases[] = {
      {"4242 (client)" + fields, 987654321ULL},
      {"4242 (a) (b) 1 2 3)" + fields, 987654321ULL},
      {"4242 (two  spaces)" + fields, 987654321ULL},
      {"4242 (client) S 1 2 3", std::nullopt},
      {"4242 (client) S 1 4242 4242 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98x 1000", std::nullopt},
      {"4242 client" + fields, std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stat);
    EXPECT_EQ(lv::startTimeFromStat(c.stat), c.start);
  }
}

}  // namespace
