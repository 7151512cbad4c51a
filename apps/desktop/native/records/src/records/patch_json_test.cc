/*
 * Pins the JSON text of patch actions in three tables: exact round trips, looser forms that are
 * accepted on reading, and malformed input with its full error message. Each row goes to a shared
 * helper together with the text or message it must give, so adding a case means adding a row. The
 * messages include line and column, which makes the point where the reader stops part of the
 * tested behaviour.
 */
#include "records/patch_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using P = PatchAction;
using B = BlockKind;

// Each row pairs one action with the exact text for it, so key order and left-out members count as
// well as values. The second hide row uses 18446744073709551615, the largest unsigned 64-bit
// number, which a detour through a signed integer or a double would change. Zero positions, an
// empty replacement text and an empty parts list are also valid and must survive.
TEST(PatchJsonTest, EveryActionRoundTrips) {
  // The smallest part: with no blocks and no link, its text holds neither key, while both flags
  // are written even though they are false.
  const RichPart plain{"Hi", {}, std::nullopt, false, false};
  // The fullest part: a block without data becomes the bare string "bold", a block with data
  // becomes {"heading":1}, and the quotes inside the text must come out escaped.
  const RichPart rich{"docs \"here\"", {B(B::Bold), B::heading(1)}, "https://example.org/a?b=1", true, true};
  const std::vector<std::pair<P, std::string>> rows = {
      {{P::Hide{7}}, R"({"hide":{"tok_seq":7}})"},
      {{P::Hide{18446744073709551615u}}, R"({"hide":{"tok_seq":18446744073709551615}})"},
      {{P::Replace{3, "two"}}, R"({"replace":{"tok_seq":3,"text":"two"}})"},
      {{P::InsertBreak{BreakKind::Line, 7}}, R"({"insert_break":{"kind":"line","after_tok":7}})"},
      {{P::InsertBreak{BreakKind::Para, 0}}, R"({"insert_break":{"kind":"para","after_tok":0}})"},
      {{P::Wrap{B::heading(2), 1, 4}}, R"({"wrap":{"block":{"heading":2},"from_tok":1,"to_tok":4}})"},
      {{P::ReplaceSpan{0, 9, ""}}, R"({"replace_span":{"from_tok":0,"to_tok":9,"text":""}})"},
      {{P::ReplaceSpanRich{2, 5, {plain, rich}}},
       R"({"replace_span_rich":{"from_tok":2,"to_tok":5,"parts":[{"text":"Hi","new_para":false,"new_line":false},)"
       R"({"text":"docs \"here\"","blocks":["bold",{"heading":1}],"link":"https://example.org/a?b=1",)"
       R"("new_para":true,"new_line":true}]}})"},
      {{P::ReplaceSpanRich{2, 5, {}}}, R"({"replace_span_rich":{"from_tok":2,"to_tok":5,"parts":[]}})"},
      {{P::MoveSpan{3, 5, {SpanAnchor::End{}}}}, R"({"move_span":{"from_tok":3,"to_tok":5,"to":"end"}})"},
      {{P::MoveSpan{3, 5, {SpanAnchor::AfterTok{12}}}}, R"({"move_span":{"from_tok":3,"to_tok":5,"to":{"after_tok":12}}})"},
      {{P::InsertText{"Dear team,", {SpanAnchor::Start{}}}}, R"({"insert_text":{"text":"Dear team,","at":"start"}})"},
      {{P::InsertText{"x", {SpanAnchor::BeforeTok{4}}}}, R"({"insert_text":{"text":"x","at":{"before_tok":4}}})"},
      {{P::SetLink{1, 2, "https://a.b/c"}}, R"({"set_link":{"from_tok":1,"to_tok":2,"url":"https://a.b/c"}})"},
      {{P::Divider{6}}, R"({"divider":{"after_tok":6}})"},
      {{P::Unwrap{B(B::Quote), 1, 8}}, R"({"unwrap":{"block":"quote","from_tok":1,"to_tok":8}})"},
      {{P::ClearFormat{1, 8}}, R"({"clear_format":{"from_tok":1,"to_tok":8}})"},
  };
  for (const auto& [action, text] : rows) expect_round_trip(action, text);
}

// Here the input differs from the canonical text on the right. Fields may come in another order or
// as an array in declaration order, unknown keys such as "why" are dropped, and a variant without
// data may be written {"para":null}. In the rich parts, ["b"] stops after the text and takes
// defaults for the other four fields, while ["c",["italic"],null,true] reaches new_para, the
// fourth, and leaves new_line false.
TEST(PatchJsonTest, ReadsTheOtherAcceptedForms) {
  const LenientRow rows[] = {
      {R"({"insert_break":{"after_tok":7,"kind":"line"}})", R"({"insert_break":{"kind":"line","after_tok":7}})"},
      {R"({"insert_break":["line",7]})", R"({"insert_break":{"kind":"line","after_tok":7}})"},
      {R"({"insert_break":[{"para":null},7]})", R"({"insert_break":{"kind":"para","after_tok":7}})"},
      {R"({"hide":{"tok_seq":7,"why":"filler"}})", R"({"hide":{"tok_seq":7}})"},
      {R"({"move_span":[3,5,{"end":null}]})", R"({"move_span":{"from_tok":3,"to_tok":5,"to":"end"}})"},
      {R"({"replace_span_rich":[2,5,[{"text":"a"},["b"],["c",["italic"],null,true],{"text":"d","link":null}]]})",
       R"({"replace_span_rich":{"from_tok":2,"to_tok":5,"parts":[{"text":"a","new_para":false,"new_line":false},)"
       R"({"text":"b","new_para":false,"new_line":false},{"text":"c","blocks":["italic"],"new_para":true,)"
       R"("new_line":false},{"text":"d","new_para":false,"new_line":false}]}})"},
  };
  for (const auto& row : rows) expect_reads_as<P>(row.text, row.canonical);
}

// The column is that of the last character the reader had taken in when it gave up. In
// {"hide":{"tok_seq":1,"tok_seq":1}} the second key ends at column 30, so the duplicate is refused
// before its value is read. A missing url is noticed at column 37, the brace that closes the inner
// object. An array that is too short reports its length, and one that is too long fails at the
// first extra element: the 3 at column 22 of the clear_format row.
TEST(PatchJsonTest, RefusesMalformedActions) {
  const ErrorRow rows[] = {
      {R"("hide")", "invalid type: unit variant, expected struct variant at line 1 column 6"},
      {R"({"hide":{"tok_seq":1,"tok_seq":1}})", "duplicate field `tok_seq` at line 1 column 30"},
      {R"({"hide":{"tok_seq":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {R"({"hide":7})", "invalid type: integer `7`, expected struct variant PatchAction::Hide at line 1 column 9"},
      {R"({"set_link":{"from_tok":1,"to_tok":2}})", "missing field `url` at line 1 column 37"},
      {R"({"set_link":{"from_tok":1,"to_tok":2,"url":null}})",
       "invalid type: null, expected a string at line 1 column 47"},
      {R"({"replace":[3]})",
       "invalid length 1, expected struct variant PatchAction::Replace with 2 elements at line 1 column 14"},
      {R"({"clear_format":[1,2,3]})", "trailing characters at line 1 column 22"},
      {R"({"wrap":{"block":"heading","from_tok":1,"to_tok":2}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 26"},
      {R"({"insert_break":{"kind":"page","after_tok":1}})",
       "unknown variant `page`, expected `para` or `line` at line 1 column 30"},
      {R"({"insert_break":{"kind":{"line":0},"after_tok":1}})",
       "invalid type: integer `0`, expected unit at line 1 column 33"},
      {R"({"move_span":{"from_tok":1,"to_tok":2,"to":"after_tok"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 54"},
      {R"({"move_span":{"from_tok":1,"to_tok":2,"to":"middle"}})",
       "unknown variant `middle`, expected one of `start`, `end`, `after_tok`, `before_tok` at line 1 column 51"},
      {R"({"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":5}})",
       "invalid type: integer `5`, expected a sequence at line 1 column 55"},
      {R"({"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":[5]}})",
       "invalid type: integer `5`, expected struct RichPart at line 1 column 56"},
      {R"({"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":[[]]}})",
       "invalid length 0, expected struct RichPart with 5 elements at line 1 column 57"},
      {R"({"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":[{"new_para":true}]}})",
       "missing field `text` at line 1 column 72"},
      {R"({"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":[{"text":"a","new_line":"yes"}]}})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 83"},
      {R"({"merge":{}})",
       "unknown variant `merge`, expected one of `hide`, `replace`, `insert_break`, `wrap`, `replace_span`, "
       "`replace_span_rich`, `move_span`, `insert_text`, `set_link`, `divider`, `unwrap`, `clear_format` at line 1 "
       "column 8"},
  };
  // The whole message is compared, so changing the order of the variant names, the wording of an
  // expected type or the reading position breaks rows here.
  for (const auto& row : rows) expect_read_error<P>(row.text, row.error);
}

}  // namespace
}  // namespace quillon
