/*
 * Checks that every kind of event payload is written as one exact JSON text and read back equal,
 * and that the reader's tolerance and refusals stay put. The tests are tables: a payload with its
 * canonical text, an accepted variant with the text it must read as, or a malformed text with its
 * full error message. Rows go through the shared helpers, and several tests also call the public
 * write, parse and load functions directly. The last test covers stored text, where a failed read
 * gives the inert confirmation instead of an error.
 */
#include "records/event_payload_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"
#include "records/var_action_json.h"

namespace quillon {
namespace {

using E = EventPayload;

// Sets just the four fields an op always writes, so its text shows the optional keys left out. The
// expected texts in the tables spell out these values, so a change here must be made there too.
OpPayload trim_op() {
  OpPayload op;
  op.function = "trim_fillers";
  op.scope_phrase = "last paragraph";
  op.tier = 1;
  op.result_patch = {PatchAction{PatchAction::Hide{7}}};
  return op;
}

// Fills all nine op fields, so its row fixes the place of each optional key. The args are listed
// with style first while the expected text has count first, so the row also pins that order. The
// newline inside the diff must come out as the escape \n.
OpPayload full_op() {
  OpPayload op;
  op.function = "summarize";
  op.args = {{"style", {ArgValue::Enum{"brief"}}}, {"count", {ArgValue::Int{3}}}};
  op.chain_id = "chain-1";
  op.plan_id = "plan-preview-2";
  op.scope_phrase = "entire session";
  op.selector = Selector{Selector::InList{"fillers"}};
  op.tier = 3;
  op.result_patch = {PatchAction{PatchAction::ReplaceSpan{0, 9, "short"}}};
  op.t3 = T3Meta{"anthropic", "r-1", "-a\n+b"};
  return op;
}

TEST(EventPayloadJsonTest, EveryPayloadRoundTrips) {
  // Tier and result_patch keep their defaults here: the row expects them written as 0 and [], not
  // dropped like the unset optional fields.
  OpPayload bare;
  bare.function = "polish";
  bare.scope_phrase = "point";
  OpPayload no_diff = trim_op();
  // A t3 without a diff still writes its object, with only the diff key missing.
  no_diff.t3 = T3Meta{"p", "r", std::nullopt};
  // The largest tier that fits: 255 round-trips, while 256 is refused as no u8 in the malformed
  // rows.
  no_diff.tier = 255;

  // The rows cover all ten payload kinds. A block kind has two shapes: heading(2) is an object
  // holding its level, Code is the bare name. Empty content keeps its key: Undo{} writes an empty
  // array and FlowUpdate{} an empty object. The inert payload must survive as the full 64-bit
  // number, which a detour through a double would round.
  const std::vector<std::pair<E, std::string>> rows = {
      {{trim_op()},
       R"({"op":{"function":"trim_fillers","scope_phrase":"last paragraph","tier":1,"result_patch":[{"hide":{"tok_seq":7}}]}})"},
      {{full_op()},
       R"({"op":{"function":"summarize","args":{"count":{"int":3},"style":{"enum":"brief"}},"chain_id":"chain-1",)"
       R"("plan_id":"plan-preview-2","scope_phrase":"entire session","selector":{"in_list":{"list":"fillers"}},"tier":3,)"
       R"("result_patch":[{"replace_span":{"from_tok":0,"to_tok":9,"text":"short"}}],)"
       R"("t3":{"provider":"anthropic","request_id":"r-1","diff":"-a\n+b"}}})"},
      {{bare}, R"({"op":{"function":"polish","scope_phrase":"point","tier":0,"result_patch":[]}})"},
      {{no_diff},
       R"({"op":{"function":"trim_fillers","scope_phrase":"last paragraph","tier":255,)"
       R"("result_patch":[{"hide":{"tok_seq":7}}],"t3":{"provider":"p","request_id":"r"}}})"},
      {{E::Marker{"intro", 12}}, R"({"marker":{"name":"intro","at_tok":12}})"},
      {{E::BlockOpen{BlockKind::heading(2), "b1"}}, R"({"block_open":{"block":{"heading":2},"id":"b1"}})"},
      {{E::BlockOpen{BlockKind(BlockKind::Code), "blk-4"}}, R"({"block_open":{"block":"code","id":"blk-4"}})"},
      {{E::BlockClose{"b1"}}, R"({"block_close":{"block_id":"b1"}})"},
      {{E::Scratch{{0, 4}}}, R"({"scratch":{"utterances":[0,4]}})"},
      {{VarAction{VarAction::Bind{"intro", 3, 9}}}, R"({"variable":{"bind":{"name":"intro","from_tok":3,"to_tok":9}}})"},
      {{FlowUpdate{std::nullopt, std::nullopt, NumberMode::Digits}}, R"({"flow":{"numbers":"digits"}})"},
      {{FlowUpdate{}}, R"({"flow":{}})"},
      {{E::Undo{}}, R"({"undo":{"target_event_seqs":[]}})"},
      {{E::Undo{{3, 4}}}, R"({"undo":{"target_event_seqs":[3,4]}})"},
      {{E::Redo{{5}}}, R"({"redo":{"target_event_seqs":[5]}})"},
      {{E::Confirm{4}}, R"({"confirm":{"target_event_seq":4}})"},
      {inert_event_payload(), R"({"confirm":{"target_event_seq":18446744073709551615}})"},
  };
  for (const auto& [payload, text] : rows) {
    expect_round_trip(payload, text);
    EXPECT_EQ(write_event_payload_json(payload), text);
    const auto read = parse_event_payload_json(text);
    // Stops the test at a failed read, since the next line needs a value to compare.
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), payload);
  }
}

TEST(EventPayloadJsonTest, ReadsTheOtherAcceptedForms) {
  // The writer's own form of trim_op, which the first three rows must read as despite nulls, white
  // space, key order or an unknown key.
  const std::string trim =
      R"({"op":{"function":"trim_fillers","scope_phrase":"last paragraph","tier":1,"result_patch":[{"hide":{"tok_seq":7}}]}})";
  // A null stands for an absent chain_id, plan_id, selector or t3, but args shows its absence as
  // an empty object; a null there is refused in the next test. The array form follows the writing
  // order of the nine fields and may stop early: with seven elements, result_patch reads as empty
  // and t3 as absent.
  const LenientRow rows[] = {
      {R"({"op":{"function":"trim_fillers","args":{},"chain_id":null,"plan_id":null,"scope_phrase":"last paragraph",)"
       R"("selector":null,"tier":1,"result_patch":[{"hide":{"tok_seq":7}}],"t3":null}})",
       trim},
      {" {\n \"op\" : {\n  \"result_patch\" : [ { \"hide\" : { \"tok_seq\" : 7 } } ] ,\n  \"tier\" : 1 ,\n"
       "  \"scope_phrase\" : \"last paragraph\" ,\r\n\t\"function\" : \"trim_fillers\"\n }\n}\n",
       trim},
      {R"({"op":{"note":{"x":[1]},"function":"trim_fillers","scope_phrase":"last paragraph","tier":1,)"
       R"("result_patch":[{"hide":{"tok_seq":7}}]}})",
       trim},
      {R"({"op":["f",{},null,null,"point",null,2,[]]})",
       R"({"op":{"function":"f","scope_phrase":"point","tier":2,"result_patch":[]}})"},
      {R"({"op":["f",{},null,null,"point",null,2]})",
       R"({"op":{"function":"f","scope_phrase":"point","tier":2,"result_patch":[]}})"},
      {R"({"op":{"function":"f","scope_phrase":"point","tier":2,"t3":["p","r"]}})",
       R"({"op":{"function":"f","scope_phrase":"point","tier":2,"result_patch":[],"t3":{"provider":"p","request_id":"r"}}})"},
      {R"({"marker":["intro",12]})", R"({"marker":{"name":"intro","at_tok":12}})"},
      {R"({"confirm":{"target_event_seq":4,"x":)" + std::string(125, '[') + std::string(125, ']') + "}}",
       R"({"confirm":{"target_event_seq":4}})"},
  };
  // The last row holds 125 nested arrays inside two objects, 127 levels in all. That is still
  // accepted, so skipped keys may nest this deep.
  for (const auto& row : rows) expect_reads_as<E>(row.text, row.canonical);
}

TEST(EventPayloadJsonTest, RefusesMalformedPayloads) {
  // Positions are part of the contract. For tier 256 the digits fill columns 49 to 51 and the
  // error names 51; a missing tier is reported at column 59, the brace that closes the op. A short
  // array is reported by the first element it cannot do without: ["trim_fillers"] gives length 4,
  // because elements 1 to 3 are optional and scope_phrase is element 4, counting from 0.
  const ErrorRow rows[] = {
      {R"({"op":{"function":"f","scope_phrase":"p","result_patch":[]}})", "missing field `tier` at line 1 column 59"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":256}})",
       "invalid value: integer `256`, expected u8 at line 1 column 51"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":-1}})",
       "invalid value: integer `-1`, expected u8 at line 1 column 50"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":1.5}})",
       "invalid type: floating point `1.5`, expected u8 at line 1 column 51"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":1,"args":null}})",
       "invalid type: null, expected a map at line 1 column 61"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":1,"selector":"contains"}})",
       "invalid type: unit variant, expected struct variant at line 1 column 71"},
      {R"({"op":{"function":"f","scope_phrase":"p","tier":1,"t3":{"provider":"p"}}})",
       "missing field `request_id` at line 1 column 71"},
      {R"({"op":["trim_fillers"]})", "invalid length 4, expected struct OpPayload with 9 elements at line 1 column 22"},
      {R"({"op":5})", "invalid type: integer `5`, expected struct OpPayload at line 1 column 7"},
      {R"({"confirm":{"target_event_seqs":[4]}})", "missing field `target_event_seq` at line 1 column 36"},
      {R"("undo")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"("op")", "invalid type: unit variant, expected newtype variant at line 1 column 4"},
      {R"({"marker":["intro"]})",
       "invalid length 1, expected struct variant EventPayload::Marker with 2 elements at line 1 column 19"},
      {R"({"marker":{"name":"a","at_tok":1},"undo":{"target_event_seqs":[0]}})", "expected value at line 1 column 33"},
      {R"({"confirm":{"target_event_seq":4}} x)", "trailing characters at line 1 column 36"},
      {R"({"confirm":{"target_event_seq":4}} {})", "trailing characters at line 1 column 36"},
      {R"({"confirm":{"target_event_seq":4})", "EOF while parsing an object at line 1 column 33"},
      {R"({"bogus":{}})",
       "unknown variant `bogus`, expected one of `op`, `marker`, `block_open`, `block_close`, `scratch`, `variable`, "
       "`flow`, `undo`, `redo`, `confirm` at line 1 column 8"},
      {R"({"block_open":{"block":"heading","id":"b1"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 32"},
      {R"({"scratch":{"utterances":[1,-2]}})", "invalid value: integer `-2`, expected u64 at line 1 column 30"},
      {R"({"confirm":{"target_event_seq":4,"x":)" + std::string(126, '[') + std::string(126, ']') + "}}",
       "recursion limit exceeded at line 1 column 163"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"not json", "expected value at line 1 column 1"},
      {"{}", "expected value at line 1 column 2"},
      {"{5:1}", "key must be a string at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {R"({"op")", "EOF while parsing an object at line 1 column 5"},
      {R"({"op" 1})", "expected `:` at line 1 column 7"},
      {"[1]", "expected value at line 1 column 1"},
  };
  // The deep row has one array more than the accepted one. Its brackets start at column 38, so the
  // 126th stands at column 163 and opens level 128, where the reader gives up.
  for (const auto& row : rows) {
    expect_read_error<E>(row.text, row.error);
    // The public parser must give the same message as the helper's read, position included.
    EXPECT_EQ(parse_event_payload_json(row.text).error(), row.error);
  }
}

// Which flow events open and close a block-scoped mode: an optional key of the flow event only, so
// that rows written before it and readers that predate it both keep working.
TEST(EventPayloadJsonTest, FlowFrameMarksAreAnOptionalKeyOfFlowEvents) {
  // The mark of an opening event holds the mode to go back to: the event turns literal on, and its
  // frame restores literal off.
  FlowFrameMark::Open restores;
  restores.literal = false;
  const FlowUpdate open{std::nullopt, true, std::nullopt, FlowFrameMark{restores}};
  // The closing event names its opener by seq, here 3, next to the ordinary mode change it
  // carries.
  const FlowUpdate close{BreakMode::Auto, std::nullopt, std::nullopt, FlowFrameMark{FlowFrameMark::Close{3}}};
  const std::vector<std::pair<E, std::string>> rows = {
      {{open}, R"({"flow":{"literal":true,"frame":{"open":{"literal":false}}}})"},
      {{close}, R"({"flow":{"breaks":"auto","frame":{"close":{"opened_by":3}}}})"},
  };
  for (const auto& [payload, text] : rows) {
    expect_round_trip(payload, text);
    // Marks must also come through the session load's entry point, which would hide a read error
    // by returning the inert payload; comparing with the original payload exposes that.
    EXPECT_EQ(event_payload_from_stored(text), payload);
  }

  // A null frame means no mark. In array form the frame is the fourth element, after breaks,
  // literal and numbers, and the mode inside open may be an array as well: [null,false] sets only
  // literal. The last row gives the frame first, yet it is written back after numbers.
  const LenientRow lenient[] = {
      {R"({"flow":{"literal":true,"frame":null}})", R"({"flow":{"literal":true}})"},
      {R"({"flow":[null,true,null,{"open":[null,false]}]})", R"({"flow":{"literal":true,"frame":{"open":{"literal":false}}}})"},
      {R"({"flow":{"frame":{"close":[3]},"numbers":"spoken"}})", R"({"flow":{"numbers":"spoken","frame":{"close":{"opened_by":3}}}})"},
  };
  for (const auto& row : lenient) expect_reads_as<E>(row.text, row.canonical);

  // An empty close is refused because opened_by has no default; a frame that names no seq could
  // not be matched to its opener.
  const ErrorRow errors[] = {
      {R"({"flow":{"frame":{"close":{}}}})", "missing field `opened_by` at line 1 column 28"},
      {R"({"flow":{"frame":"open"}})", "invalid type: unit variant, expected struct variant at line 1 column 23"},
      {R"({"flow":{"frame":{"shut":{}}}})",
       "unknown variant `shut`, expected `open` or `close` at line 1 column 24"},
  };
  for (const auto& row : errors) expect_read_error<E>(row.text, row.error);

  // A flow update outside an event (a template slot's) has no mark: the key is skipped there.
  const Result<FlowUpdate> slot_flow = parse_json_text<FlowUpdate>(R"({"literal":true,"frame":{"close":{"opened_by":3}}})");
  ASSERT_TRUE(slot_flow.ok()) << slot_flow.error();
  // The expected update has no frame, so a mark that leaked through the plain reader would break
  // the equality.
  EXPECT_EQ(slot_flow.value(), (FlowUpdate{std::nullopt, true, std::nullopt}));
  // The writer keeps to the same rule: the mark held by open is dropped when the update is written
  // on its own.
  EXPECT_EQ(json_text(FlowUpdate{open}), R"({"literal":true})");
}

TEST(EventPayloadJsonTest, UnreadableStoredPayloadsLoadAsTheInertConfirm) {
  // Four ways to fail: no text, no JSON, an op without its required fields, and a negative seq
  // that does not fit the unsigned target.
  for (const std::string text : {"", "not json", R"({"op":{"function":"f"}})", R"({"confirm":{"target_event_seq":-1}})"}) {
    // Spelled out as a number, 2^64 - 1, and not as kInertTargetSeq, so that a change of the
    // constant fails here.
    EXPECT_EQ(event_payload_from_stored(text), (E{E::Confirm{18446744073709551615u}})) << text;
  }
  // A readable confirmation keeps its own target, so the fallback applies to failed reads only.
  EXPECT_EQ(event_payload_from_stored(R"({"confirm":{"target_event_seq":4}})"), (E{E::Confirm{4}}));
}

}  // namespace
}  // namespace quillon
