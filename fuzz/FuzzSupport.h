#pragma once
// Shared by the harnesses: a quiet logger (lines are still formatted, nothing is written)
// and a check that aborts, so a broken invariant shows up as a crash with its input.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/sinks/null_sink.h>

#include "core/log/Log.h"

namespace lv::fuzz {

inline void quietLogger() {
  auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::trace);
  log::setLogger(std::move(logger));
}

}  // namespace lv::fuzz

#define LV_FUZZ_CHECK(condition)                                                  \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)
