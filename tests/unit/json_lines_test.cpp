/*
 * Tests three JSON-lines pieces by the exact text they produce: JsonLineWriter rounding numbers
 * and writing one line per event, ModelLines turning a run of member changes into model lines
 * followed by a state line, and ActionLine reading one input line. Output goes to an ostringstream
 * and is split back into lines by the lines helper, so each expectation compares whole lines.
 * ModelLines writes through the JsonLineWriter it is given, so each case builds the writer first
 * and keeps it alive for the model's lifetime.
 */
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jsonlines/ActionLine.h"
#include "jsonlines/JsonLineWriter.h"
#include "jsonlines/ModelLines.h"

namespace {

using Event = lv::JsonLineWriter::Event;
using lv::ModelLines;
using lv::ModelValue;

// getline drops each newline and yields no empty entry after a final one, so N written lines come
// back as N strings.
std::vector<std::string> lines(const std::ostringstream& out) {
  std::vector<std::string> result;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

// line() rounds each floating value to one decimal: 42.499999999999993 gives 42.5, 1.65e-06 and
// -0.04 both give 0.0 with no minus sign, and 0.1 + 0.2 gives 0.3. Integers such as 3, -1 and 7
// keep no decimal point, the same rounding applies inside arrays and objects, and text that looks
// like a number stays text.
TEST(JsonLineWriter, PrintsFractionsToOneDecimalAndWholeNumbersAsTheyAre) {
  struct Case {
    Event event;
    std::string line;
  } cases[] = {
      {Event{{"value", 1.6529999999999999e-06}}, R"({"value":0.0})"},
      {Event{{"value", 42.499999999999993}}, R"({"value":42.5})"},
      {Event{{"value", 100.0}}, R"({"value":100.0})"},
      {Event{{"value", 33.333333}}, R"({"value":33.3})"},
      {Event{{"value", 66.66}}, R"({"value":66.7})"},
      {Event{{"value", -0.04}}, R"({"value":0.0})"},
      {Event{{"level", 3}, {"status", -1}}, R"({"level":3,"status":-1})"},
      {Event{{"bars", {0.05, 12.345, 7}}, {"texts", {{"a", 0.1 + 0.2}}}}, R"({"bars":[0.1,12.3,7],"texts":{"a":0.3}})"},
      {Event{{"event", "model"}, {"value", "1.6529999999999999e-06"}}, R"({"event":"model","value":"1.6529999999999999e-06"})"},
  };
  // The event's own dump is streamed on failure, so the unrounded value shows beside the formatted
  // line.
  for (const auto& c : cases) EXPECT_EQ(lv::JsonLineWriter::line(c.event), c.line) << c.event.dump();
}

TEST(JsonLineWriter, WritesOneFlushedLinePerEventAndReplacesInvalidText) {
  std::ostringstream out;
  lv::JsonLineWriter writer(out);
  writer.write(Event{{"event", "state"}, {"name", "launching"}});
  // The 0xFF byte is not valid UTF-8; the writer still writes the event, with a replacement
  // sequence in that byte's place, rather than dropping it or throwing.
  writer.write(Event{{"message", std::string("bad \xff byte")}});
  EXPECT_EQ(lines(out), (std::vector<std::string>{R"({"event":"state","name":"launching"})",
                                                  "{\"message\":\"bad \xEF\xBF\xBD byte\"}"}));
}

// With Print, a member's first value is always printed and later values only when they differ, so
// the second bar 12.34 and the second hidden false are dropped. With SkipEmpty, first values of
// false, 0.0 and "" are dropped, but bar going back to 0.0 after 12.34 is still printed because it
// is a change.
TEST(ModelLines, PrintsWhatIsNewAndTheFirstValueByRule) {
  struct Step {
    const char* member;
    ModelValue value;
  };
  const std::vector<Step> steps = {
      {"hidden", false}, {"bar", 0.0}, {"title", std::string()}, {"bar", 12.34}, {"bar", 12.34},
      {"title", std::string("Removing")}, {"hidden", false}, {"hidden", true}, {"bar", 0.0},
  };
  struct Case {
    ModelLines::FirstValue first;
    std::vector<std::string> printed;
  } cases[] = {
      {ModelLines::FirstValue::Print,
       {R"({"event":"model","member":"hidden","value":false})", R"({"event":"model","member":"bar","value":0.0})",
        R"({"event":"model","member":"title","value":""})", R"({"event":"model","member":"bar","value":12.3})",
        R"({"event":"model","member":"title","value":"Removing"})",
        R"({"event":"model","member":"hidden","value":true})", R"({"event":"model","member":"bar","value":0.0})"}},
      {ModelLines::FirstValue::SkipEmpty,
       {R"({"event":"model","member":"bar","value":12.3})", R"({"event":"model","member":"title","value":"Removing"})",
        R"({"event":"model","member":"hidden","value":true})", R"({"event":"model","member":"bar","value":0.0})"}},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    lv::JsonLineWriter writer(out);
    ModelLines model(writer, c.first);
    for (const auto& step : steps) model.changed(step.member, step.value);
    // stateEntered must add its state line after every model line, which is why it is appended to
    // each expected list.
    model.stateEntered("success");
    auto expected = c.printed;
    expected.push_back(R"({"event":"state","name":"success"})");
    EXPECT_EQ(lines(out), expected) << (c.first == ModelLines::FirstValue::Print ? "Print" : "SkipEmpty");
  }
}

// read gives nothing for empty or whitespace-only text. For any other text it gives a line, where
// member returns only string members and text returns "" when a member is missing.
TEST(ActionLine, SkipsBlankLinesAndReadsTextMembersOnly) {
  EXPECT_FALSE(lv::ActionLine::read(""));
  EXPECT_FALSE(lv::ActionLine::read(" \t\r"));

  const auto button = lv::ActionLine::read(R"({"action":"button","name":"close","item":3})");
  ASSERT_TRUE(button);
  EXPECT_TRUE(button->isObject());
  EXPECT_EQ(button->member("action"), "button");
  EXPECT_EQ(button->text("name"), "close");
  EXPECT_EQ(button->member("item"), std::nullopt) << "a member of another type counts as missing";
  EXPECT_EQ(button->text("window"), "");

  // Non-JSON, an array, a bare string and truncated JSON all still give a line, just one that is
  // not an object and has no members, so callers must test isObject or member, not only the
  // optional from read.
  for (const char* text : {"not json", "[1,2]", "\"button\"", "{\"action\":"}) {
    const auto line = lv::ActionLine::read(text);
    ASSERT_TRUE(line) << text;
    EXPECT_FALSE(line->isObject()) << text;
    EXPECT_EQ(line->member("action"), std::nullopt) << text;
  }
}

}  // namespace
