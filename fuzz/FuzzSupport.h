#pragma once
// Shared by the harnesses: a quiet logger (lines are still formatted, nothing is written),
// a check that aborts, so a broken invariant shows up as a crash with its input, a scratch
// folder, and the structure-aware mutation of JSON and property-list inputs.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <spdlog/sinks/null_sink.h>

#include "core/log/Log.h"
#include "platform/PropertyList.h"

// libFuzzer's own mutation, for input that has no structure we know. The replay driver
// links a stand-in: it never mutates.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace lv::fuzz {

inline void quietLogger() {
  auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::trace);
  log::setLogger(std::move(logger));
}

// The harness's start: lines are formatted as in the programs, nothing is written.
#define LV_FUZZ_QUIET_LOGGER()                               \
  extern "C" int LLVMFuzzerInitialize(int*, char***) {       \
    lv::fuzz::quietLogger();                                 \
    return 0;                                                \
  }

// A private folder for the run, removed when the process ends.
inline const std::filesystem::path& scratchFolder() {
  struct Folder {
    std::filesystem::path path;
    Folder() {
      std::string name = (std::filesystem::temp_directory_path() / "lv-fuzz-XXXXXX").string();
      if (::mkdtemp(name.data()) == nullptr) std::abort();
      path = name;
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

inline void writeFile(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// ---- structure-aware mutation

namespace detail {

inline void collect(nlohmann::json& value, std::vector<nlohmann::json*>& out) {
  out.push_back(&value);
  if (value.is_object() || value.is_array())
    for (auto& child : value) collect(child, out);
}

inline nlohmann::json scalar(std::mt19937& rng, const std::vector<std::string>& words) {
  switch (rng() % 9) {
    case 0: return nullptr;
    case 1: return rng() % 2 == 0;
    case 2: return static_cast<std::int64_t>(rng()) - (1LL << 31);
    case 3: return std::numeric_limits<std::int64_t>::min();
    case 4: return std::numeric_limits<std::uint64_t>::max();
    case 5: return static_cast<double>(rng()) / 7.0;
    case 6: return "";
    default:
      return words.empty() ? std::string(1, static_cast<char>(rng() % 256)) : words[rng() % words.size()];
  }
}

}  // namespace detail

// One structural change to a JSON document at a place picked at random: a value replaced
// by one of another type, a member added under a known key, a member or element removed,
// a subtree copied elsewhere, a text changed. Nothing when `text` is not JSON.
inline std::optional<std::string> mutateJson(std::string_view text, unsigned seed,
                                             const std::vector<std::string>& words) {
  nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
  if (document.is_discarded()) return std::nullopt;
  std::mt19937 rng(seed);
  std::vector<nlohmann::json*> nodes;
  detail::collect(document, nodes);
  nlohmann::json& node = *nodes[rng() % nodes.size()];
  switch (rng() % 7) {
    case 0: node = detail::scalar(rng, words); break;
    case 1: node = rng() % 2 ? nlohmann::json::object() : nlohmann::json::array(); break;
    case 2:
      if (node.is_object() && !words.empty()) node[words[rng() % words.size()]] = detail::scalar(rng, words);
      else if (node.is_array()) node.push_back(detail::scalar(rng, words));
      else node = nlohmann::json{{words.empty() ? "key" : words[rng() % words.size()], node}};
      break;
    case 3:
      if (node.is_object() && !node.empty()) {
        auto it = node.begin();
        std::advance(it, rng() % node.size());
        node.erase(it);
      } else if (node.is_array() && !node.empty()) {
        node.erase(node.begin() + static_cast<std::ptrdiff_t>(rng() % node.size()));
      }
      break;
    case 4: {
      const nlohmann::json copy = *nodes[rng() % nodes.size()];
      if (node.is_object() && !words.empty()) node[words[rng() % words.size()]] = copy;
      else if (node.is_array()) node.push_back(copy);
      break;
    }
    case 5:
      if (node.is_string()) {
        auto s = node.get<std::string>();
        const auto at = s.empty() ? 0 : rng() % (s.size() + 1);
        if (rng() % 2 && !s.empty()) s.erase(at == s.size() ? at - 1 : at, 1);
        else s.insert(at, 1, static_cast<char>(rng() % 256));
        node = s;
      } else {
        node = words.empty() ? nlohmann::json("") : nlohmann::json(words[rng() % words.size()]);
      }
      break;
    default:
      if (node.is_array() && node.size() > 1) std::swap(node[0], node[node.size() - 1]);
      else node = nlohmann::json::array({node});
      break;
  }
  // Text that is not UTF-8 is written as it is: the readers meet such bytes too.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore);
}

// A property list (XML or binary) mutated as the JSON it maps to and written as XML.
inline std::optional<std::string> mutatePlist(const std::string& bytes, unsigned seed,
                                              const std::vector<std::string>& words) {
  const auto value = plist::parse(bytes);
  if (!value) return std::nullopt;
  const auto text = mutateJson(value->dump(-1, ' ', false, nlohmann::json::error_handler_t::ignore), seed, words);
  if (!text) return std::nullopt;
  const auto changed = nlohmann::json::parse(*text, nullptr, false);
  if (changed.is_discarded()) return std::nullopt;
  return plist::toXml(changed);
}

// The custom mutator's body: a structural change when the input has the structure (and
// the result fits), libFuzzer's own otherwise and now and then.
template <typename Structural>
std::size_t mutate(std::uint8_t* data, std::size_t size, std::size_t maxSize, unsigned seed, Structural structural) {
  if (seed % 4 != 0) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (const auto out = structural(input, seed); out && !out->empty() && out->size() <= maxSize) {
      std::copy(out->begin(), out->end(), data);
      return out->size();
    }
  }
  return LLVMFuzzerMutate(data, size, maxSize);
}

}  // namespace lv::fuzz

#define LV_FUZZ_CHECK(condition)                                                  \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)
