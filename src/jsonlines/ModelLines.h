#pragma once
#include <map>
#include <string>
#include <string_view>

#include "core/exec/ObservedModel.h"
#include "jsonlines/JsonLineWriter.h"

namespace lv {

// The lines of a window model: {"event":"model","member":"...","value":...} for each
// member whose value is news, that is, differs from what was printed for it last. A member
// never printed is news unless `FirstValue::SkipEmpty` is given and the value is its
// type's empty value (false, 0, ""), which a freshly made window already shows.
// {"event":"state","name":"..."} for each state entered. Not locked: the owner serialises.
class ModelLines {
 public:
  enum class FirstValue { Print, SkipEmpty };
  ModelLines(JsonLineWriter& out, FirstValue first) : out_(out), first_(first) {}

  // True when the line was printed.
  bool changed(std::string_view member, const ModelValue& value);
  void stateEntered(std::string_view name);

 private:
  JsonLineWriter& out_;
  FirstValue first_;
  std::map<std::string, ModelValue, std::less<>> shown_;
};

}  // namespace lv
