/*
 * Checks how lists of template slots are written and how leniently stored lists are read back.
 * Written text is compared exactly and then read again. Accepted variants are compared by writing
 * the slots they give, so each input is tied to the one form the writer would produce. Refused
 * input is compared by its full message and position, which tells an element that fits no form
 * from an error in the JSON itself.
 */
#include "records/template_slot_json.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core_testing/test_support.h"
#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using testing_support::template_slot;

using Slots = std::vector<TemplateSlot>;

TEST(TemplateSlotJsonTest, WritesFixedKeysThenOnlyPresentOptionals) {
  TemplateSlot full = template_slot("steps", "auto", 3);
  full.block = "numbered";
  // The middle member is left absent, so the expected flow object has only "breaks" and "numbers".
  full.flow = FlowUpdate{BreakMode::Spoken, std::nullopt, NumberMode::Digits};
  full.transform = "polish";
  TemplateSlot empty_flow = template_slot("x");
  // A flow that is present but holds nothing is written as "flow":{} and must read back as
  // present, not as absent.
  empty_flow.flow = FlowUpdate{};
  TemplateSlot quoted = template_slot("say \"hi\"\n", "");
  // An empty string is a present value, so "block":"" is written. The empty heading is kept as
  // well and does not turn into the default "none" on reading.
  quoted.block = "";

  const std::pair<Slots, std::string> rows[] = {
      {{}, "[]"},
      {{template_slot("intro", "auto", 2)}, R"([{"name":"intro","heading":"auto","level":2}])"},
      {{full, template_slot("", "none", 0)},
       R"([{"name":"steps","heading":"auto","level":3,"block":"numbered","flow":{"breaks":"spoken","numbers":"digits"},)"
       R"("transform":"polish"},{"name":"","heading":"none","level":0}])"},
      {{empty_flow}, R"([{"name":"x","heading":"none","level":2,"flow":{}}])"},
      {{quoted}, R"([{"name":"say \"hi\"\n","heading":"","level":2,"block":""}])"},
  };
  for (const auto& [slots, text] : rows) {
    EXPECT_EQ(template_slots_to_json_text(slots), text);
    const Result<Slots> read = parse_template_slots_json(text);
    ASSERT_TRUE(read.ok()) << text << ": " << read.error();
    EXPECT_EQ(read.value(), slots) << text;
  }

  // The single-slot writer puts out the bare object, without the array around it.
  JsonWriter w;
  write_template_slot_json(w, template_slot("intro", "auto"));
  EXPECT_EQ(w.take(), R"({"name":"intro","heading":"auto","level":2})");
}

TEST(TemplateSlotJsonTest, ReadsObjectArrayAndNameElements) {
  // The second text of a row is what the writer gives for the slots read, so defaults show up and
  // skipped keys vanish. In ["b","none",0,"list",[null,true],"x"] the fifth value is a flow given
  // by position: null leaves its first member absent and true sets "literal".
  const LenientRow rows[] = {
      {R"(["intro", "details"])",
       R"([{"name":"intro","heading":"none","level":2},{"name":"details","heading":"none","level":2}])"},
      {R"([{"name":"intro"}])", R"([{"name":"intro","heading":"none","level":2}])"},
      {R"([{"name":"intro","heading":"auto","level":1,"extra":5}])", R"([{"name":"intro","heading":"auto","level":1}])"},
      {R"([["intro","auto",3]])", R"([{"name":"intro","heading":"auto","level":3}])"},
      {R"([{}, [], ""])",
       R"([{"name":"","heading":"none","level":2},{"name":"","heading":"none","level":2},)"
       R"({"name":"","heading":"none","level":2}])"},
      // Keys in any order, white space anywhere, unknown keys with any well-formed value.
      {" [ {\n \"transform\" : \"t\" , \"level\" : 255 , \"other\" : {\"a\" : [1.5, -2, {\"b\" : null}, 1e3]},\n"
       " \"block\" : \"code\" , \"name\" : \"n\" } ] \n",
       R"([{"name":"n","heading":"none","level":255,"block":"code","transform":"t"}])"},
      {R"([{"name":"a","block":null,"flow":null,"transform":null}])", R"([{"name":"a","heading":"none","level":2}])"},
      {R"([["a","auto",1,null,null,null], ["b","none",0,"list",[null,true],"x"]])",
       R"([{"name":"a","heading":"auto","level":1},)"
       R"({"name":"b","heading":"none","level":0,"block":"list","flow":{"literal":true},"transform":"x"}])"},
      {R"([{"flow":{"numbers":{"digits":null},"unknown":1}}])",
       R"([{"name":"","heading":"none","level":2,"flow":{"numbers":"digits"}}])"},
      {"[]", "[]"},
  };
  for (const auto& row : rows) {
    const Result<Slots> read = parse_template_slots_json(row.text);
    ASSERT_TRUE(read.ok()) << row.text << ": " << read.error();
    EXPECT_EQ(template_slots_to_json_text(read.value()), row.canonical) << row.text;
  }
}

TEST(TemplateSlotJsonTest, ElementFittingNoFormFailsAfterItsListPosition) {
  // Copied into a string because a string_view cannot be joined to the position text with +.
  const std::string mismatch(kSlotMismatchMessage);
  // An element is copied whole before it is tried as a slot, so a mismatch is placed after it and
  // not at the wrong value. In "[7]" the closing bracket is character 3, hence column 3; in [ 7 ,
  // "a" ] the comma is character 5 and the space after it is taken too, giving column 6. The copy
  // keeps repeated keys and the fraction of 2.0, so both still fail as a slot. Malformed JSON and
  // 1e400 already fail during the copy and keep their own message.
  const ErrorRow rows[] = {
      {"[7]", mismatch + " at line 1 column 3"},
      {R"([{"name":"intro","level":300}])", mismatch + " at line 1 column 30"},
      {"[true]", mismatch + " at line 1 column 6"},
      {"[null]", mismatch + " at line 1 column 6"},
      {R"(["a",1.5])", mismatch + " at line 1 column 9"},
      {R"([{"level":256}])", mismatch + " at line 1 column 15"},
      {R"([{"level":-1}])", mismatch + " at line 1 column 14"},
      {R"([{"level":2.0}])", mismatch + " at line 1 column 15"},
      {R"([{"level":"2"}])", mismatch + " at line 1 column 15"},
      {R"([{"level":null}])", mismatch + " at line 1 column 16"},
      {R"([{"name":null}])", mismatch + " at line 1 column 15"},
      {R"([{"heading":5}])", mismatch + " at line 1 column 15"},
      {R"([{"block":5}])", mismatch + " at line 1 column 13"},
      {R"([{"name":"a","name":"a"}])", mismatch + " at line 1 column 25"},
      {R"([{"flow":"digits"}])", mismatch + " at line 1 column 19"},
      {R"([{"flow":{"literal":"true"}}])", mismatch + " at line 1 column 29"},
      {R"([{"flow":{"numbers":"words"}}])", mismatch + " at line 1 column 30"},
      {R"([["a","none",2,null,null,null,null]])", mismatch + " at line 1 column 36"},
      {R"([["a",null]])", mismatch + " at line 1 column 12"},
      // Past the comma and the white space after it; on a later line.
      {R"([ 7 , "a" ])", mismatch + " at line 1 column 6"},
      {"[\"a\",\n  7\n]", mismatch + " at line 3 column 1"},
      // Syntax errors inside an element are reported as themselves.
      {R"([{"name":"a",}])", "trailing comma at line 1 column 14"},
      {R"([{"extra":"open])", "EOF while parsing a string at line 1 column 16"},
      {R"([["a",1e400]])", "number out of range at line 1 column 11"},
      // The text itself must be one array.
      {R"({"name":"a"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"("a")", "invalid type: string \"a\", expected a sequence at line 1 column 3"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"(["a"] ["b"])", "trailing characters at line 1 column 7"},
      {R"(["a")", "EOF while parsing a list at line 1 column 4"},
  };
  for (const auto& row : rows) {
    const Result<Slots> read = parse_template_slots_json(row.text);
    // The message operands are evaluated only when the assertion fails, which is when the read
    // succeeded and value() exists.
    ASSERT_FALSE(read.ok()) << row.text << " read as " << template_slots_to_json_text(read.value());
    EXPECT_EQ(read.error(), row.error) << row.text;
  }
}

}  // namespace
}  // namespace quillon
