/*
 * Pins the diagnostic text, stored names, equality and block numbering of the parsed command
 * records. The first two tests build a table of actual and expected strings and compare row by
 * row, so a change of spacing, field order or escaping in the printed form shows up as a failed
 * row. The stored-name table covers a sample of the variants and guards spellings that must stay
 * stable. The last two tests check value behaviour: argument order does not affect a call, and a
 * block level counts only for headings.
 */
#include "syntax/types.h"
#include "util/debug_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillon {
namespace {

using S = Statement;

// Builds a call from a name and optional arguments; leaving out the second parameter gives an
// empty map, which prints as `args: {}`.
Call call(std::string func, ArgMap args = {}) { return Call{std::move(func), std::move(args)}; }
ArgValue phrase(std::string text) { return ArgValue{ArgValue::Phrase{std::move(text)}}; }

TEST(SyntaxTypesTest, DebugText) {
  // The text shape depends on how an alternative carries its data. `Control`, `Block` and
  // `Invocation` wrap a whole record, so the wrapper name comes first and then the record's own
  // text: `Undo{2}` gives `Control(Undo { count: 2 })`, and an invocation prints its name twice.
  // `Define`, `Intent`, `SaveVar` and `SetDerived` print their fields directly after the name.
  // Absent optionals print as `None` and present ones inside `Some(..)`.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {debug_text(S{ControlKind{ControlKind::Undo{2}}}), "Control(Undo { count: 2 })"},
      {debug_text(ArgValue{ArgValue::Int{3}}), "Int(3)"},
      {debug_text(ArgValue{ArgValue::Int{-7}}), "Int(-7)"},
      {debug_text(S{ControlKind{ControlKind::Cancel{}}}), "Control(Cancel)"},
      {debug_text(S{BlockCommand{BlockCommand::Open{BlockKind::heading(2)}}}),
       "Block(Open { block: Heading(2) })"},
      {debug_text(S{BlockCommand{BlockCommand::Open{BlockKind::Numbered}}}),
       "Block(Open { block: Numbered })"},
      {debug_text(S{BlockCommand{BlockCommand::Close{true}}}), "Block(Close { all: true })"},
      {debug_text(S{BlockCommand{BlockCommand::CloseCode{}}}), "Block(CloseCode)"},
      {debug_text(S{BlockCommand{BlockCommand::OpenFlow{FlowKind::Digits}}}),
       "Block(OpenFlow { kind: Digits })"},
      {debug_text(S{BlockCommand{BlockCommand::CloseRegion{}}}),
       "Block(CloseRegion { name: None })"},
      {debug_text(S{BlockCommand{BlockCommand::CloseRegion{"intro"}}}),
       "Block(CloseRegion { name: Some(\"intro\") })"},
      {debug_text(S{S::Intent{""}}), "Intent { text: \"\" }"},
      {debug_text(ParseError{ParseError::Kind::MacroNameCollision, "bold"}),
       "MacroNameCollision { name: \"bold\" }"},
      {debug_text(S{S::Define{
           "tidy", {call("polish"), call("case", {{"to", {ArgValue::Enum{"upper"}}}})}}}),
       "Define { name: \"tidy\", chain: [Call { func: \"polish\", args: {} }, "
       "Call { func: \"case\", args: {\"to\": Enum(\"upper\")} }] }"},
      // No scope and no selector: the functions' default scopes apply.
      {debug_text(S{Invocation{{call("polish")}, ScopePhrase{ScopePhrase::LastParagraph{}}, {}}}),
       "Invocation(Invocation { chain: [Call { func: \"polish\", args: {} }], "
       "scope: Some(LastParagraph), selector: None })"},
      {debug_text(S{Invocation{
           {call("replace", {{"a", phrase("x")}, {"b", {ArgValue::Word{"y"}}}})},
           ScopePhrase{ScopePhrase::Between{"intro", BetweenEnd{BetweenEnd::Here{}}}},
           Selector{Selector::StartsWith{"th"}}}}),
       "Invocation(Invocation { chain: [Call { func: \"replace\", args: {\"a\": Phrase(\"x\"), "
       "\"b\": Word(\"y\")} }], scope: Some(Between { a: \"intro\", b: Here }), "
       "selector: Some(StartsWith { term: \"th\" }) })"},
      {debug_text(ScopePhrase{ScopePhrase::Between{"a", BetweenEnd{BetweenEnd::Marker{"b"}}}}),
       "Between { a: \"a\", b: Marker(\"b\") }"},
      {debug_text(S{S::SaveVar{
           ScopePhrase{ScopePhrase::Each{
               EachUnit::Paragraph,
               EachPredicate{EachPredicate::LongerThan{20, LengthUnit::Words}}, "draft"}},
           "long ones"}}),
       "SaveVar { scope: Each { unit: Paragraph, predicate: Some(LongerThan { n: 20, unit: "
       "Words }), domain: Some(\"draft\") }, name: \"long ones\" }"},
      {debug_text(ScopePhrase{ScopePhrase::Each{EachUnit::Sentence, {}, {}}}),
       "Each { unit: Sentence, predicate: None, domain: None }"},
      {debug_text(S{S::SetDerived{"summary", {call("summarize")}, {}}}),
       "SetDerived { name: \"summary\", chain: [Call { func: \"summarize\", args: {} }], "
       "scope: None }"},
      {debug_text(S{S::SetDerived{"summary", {call("summarize")},
                                  ScopePhrase{ScopePhrase::Variable{"notes"}}}}),
       "SetDerived { name: \"summary\", chain: [Call { func: \"summarize\", args: {} }], "
       "scope: Some(Variable { name: \"notes\" }) }"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

  // Streaming goes through `operator<<` rather than `debug_text`, so this checks that the two give
  // the same form.
  std::ostringstream streamed;
  streamed << Selector{Selector::InList{"fillers"}};
  EXPECT_EQ(streamed.str(), "InList { list: \"fillers\" }");
}

TEST(SyntaxTypesTest, StringsQuoteLikeRustDebug) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello world", R"("hello world")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
      {"it's", R"("it's")"},
      {"café – “ok” 😀", "\"café – “ok” 😀\""},
      {"e\u0301", "\"e\u0301\""},                                 // combining mark on its letter
      {"\u0301e", R"("\u{301}e")"},                                 // combining mark opening the text
      {"a\u00a0b\u200bc\u2028", R"("a\u{a0}b\u{200b}c\u{2028}")"},  // separators, format
      {"ok\xff\xc3", R"("ok\xff\xc3")"},                            // not UTF-8
  };
  // Several of these texts are invisible or unprintable, so the expected form is added to the
  // failure message to identify the row.
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_quote(text), expected) << expected;
  // Checks that text inside a record gets the same escaping as a direct `debug_quote` call.
  EXPECT_EQ(debug_text(ArgValue{ArgValue::Phrase{"a \"b\"\n"}}), R"(Phrase("a \"b\"\n"))");
}

TEST(SyntaxTypesTest, StoredNames) {
  // The table keeps string views while the values passed in are temporaries that are gone before
  // the loop below runs. `stored_name` must therefore return text that outlives its argument, not
  // a view into it.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {stored_name(ParseError{ParseError::Kind::MacroNameReserved, "x"}), "macro_name_reserved"},
      {stored_name(ParseError::Kind::MacroNameCollision), "macro_name_collision"},
      {stored_name(ParseError::Kind::MacroRecursion), "macro_recursion"},
      {stored_name(ArgValue{ArgValue::Int{1}}), "int"},
      {stored_name(ScopePhrase{ScopePhrase::EverythingBeforeThis{}}), "everything_before_this"},
      {stored_name(ScopePhrase{ScopePhrase::Each{}}), "each"},
      {stored_name(BetweenEnd{BetweenEnd::Marker{"m"}}), "marker"},
      {stored_name(EachUnit::Section), "section"},
      {stored_name(EachPredicate{EachPredicate::ShorterThan{}}), "shorter_than"},
      {stored_name(LengthUnit::Sentences), "sentences"},
      {stored_name(Selector{Selector::IsCapitalized{}}), "is_capitalized"},
      {stored_name(Selector{Selector::InList{"fillers"}}), "in_list"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);
}

TEST(SyntaxTypesTest, CallArgsOrderedByName) {
  // The arguments go in as with, a, count, which is deliberately not name order; the map sorts
  // them to a, count, with, so both the comparison and the printed text are independent of how
  // they were spoken.
  Call spoken = call("replace");
  spoken.args.emplace("with", phrase("y"));
  spoken.args.emplace("a", phrase("x"));
  spoken.args.emplace("count", ArgValue{ArgValue::Int{2}});
  const Call sorted =
      call("replace", {{"a", phrase("x")}, {"count", {ArgValue::Int{2}}}, {"with", phrase("y")}});
  EXPECT_EQ(spoken, sorted);
  EXPECT_EQ(debug_text(spoken),
            R"(Call { func: "replace", args: {"a": Phrase("x"), "count": Int(2), )"
            R"("with": Phrase("y")} })");
}

TEST(SyntaxTypesTest, BlockKindNumbers) {
  // The 8-bit counter ends safely because the highest number, 10, is well below 255. A level of 3
  // is passed for each number to show that only `Heading` keeps it and the others reset it to 0.
  for (std::uint8_t n = 0; n <= BlockKind::kMaxNumber; ++n) {
    const auto kind = BlockKind::from_number(n, 3);
    // Must be an ASSERT, since the next lines dereference the optional. The cast to int makes the
    // message show a number instead of a character.
    ASSERT_TRUE(kind.has_value()) << int(n);
    EXPECT_EQ(kind->number(), n);
    EXPECT_EQ(kind->level, n == BlockKind::Heading ? 3 : 0) << int(n);
  }
  // 11 is the first number past `kMaxNumber`, so it is refused rather than cast to an unnamed
  // kind.
  EXPECT_EQ(BlockKind::from_number(11), std::nullopt);
  EXPECT_EQ(BlockKind::from_number(6, 2), BlockKind::heading(2));
  EXPECT_NE(BlockKind::heading(1), BlockKind::heading(2));
  EXPECT_EQ(BlockKind::from_number(0), BlockKind(BlockKind::Quote));
  EXPECT_EQ(BlockKind::from_number(10), BlockKind(BlockKind::Strike));

  // The constructor would zero the level of a quote, so it is set directly on the field to reach a
  // state that only `operator==` can neutralise.
  BlockKind quote = BlockKind::Quote;
  quote.level = 4;  // ignored outside headings
  EXPECT_EQ(quote, BlockKind(BlockKind::Quote));
  // `Code` is number 5, so its mask is 1 << 5 = 32.
  EXPECT_EQ(BlockKind(BlockKind::Code).bit(), 1u << 5);
}

}  // namespace
}  // namespace quillon
