/*
 * Decides whether a member's value is news against the last value stored for that member, and
 * writes model and state lines.
 */
#include "jsonlines/ModelLines.h"

#include <type_traits>
#include <variant>

namespace lv {
namespace {

using Event = JsonLineWriter::Event;

ModelValue emptyValue(const ModelValue& like) {
  // A default-constructed value of the same alternative that `like` holds.
  return std::visit([](const auto& v) { return ModelValue(std::decay_t<decltype(v)>{}); }, like);
}

}  // namespace

bool ModelLines::changed(std::string_view member, const ModelValue& value) {
  auto it = shown_.find(member);
  const bool news = it != shown_.end() ? it->second != value
                                       : first_ == FirstValue::Print || emptyValue(value) != value;
  // Stored even when not printed, so a skipped empty first value makes a later equal value not
  // news.
  if (it == shown_.end()) it = shown_.emplace(std::string(member), value).first;
  it->second = value;
  if (news) {
    out_.write(Event{{"event", "model"},
                     {"member", member},
                     {"value", std::visit([](const auto& v) { return Event(v); }, value)}});
  }
  return news;
}

void ModelLines::stateEntered(std::string_view name) { out_.write(Event{{"event", "state"}, {"name", name}}); }

}  // namespace lv
