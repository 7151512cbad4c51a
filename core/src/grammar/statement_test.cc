/*
 * Checks parse_statement against a table of spoken lines, comparing printed text instead of result
 * objects. The helper parse turns a line into words, runs the parser and flattens either a
 * statement or a failure into one string, so a single loop can cover both outcomes. One context
 * serves the whole table: it is built first, with one user macro and one known variable, and the
 * helper takes it as const. Expected strings depend on the exact output of debug_text, so a change
 * to that format changes the rows too.
 */
#include "grammar/statement.h"

#include <gtest/gtest.h>

#include "core_testing/test_words.h"
#include "model/words.h"

namespace quillon {
namespace {

std::string parse(const ParserContext& context, std::string_view line) {
  std::vector<ParseWord> words;
  // The pause is zero for each word, so these rows test wording alone; a test of pauses has to
  // build its words another way.
  for (std::string_view w : split_words(line)) words.push_back(ParseWord{std::string(w), 0});
  const auto result = parse_statement(context, words);
  if (result) return debug_text(result.value());
  return std::visit(
      [](const auto& failure) -> std::string {
        using F = std::decay_t<decltype(failure)>;
        // These two failures get a fixed text; the other alternatives need a debug_text overload,
        // or this lambda does not compile.
        if constexpr (std::is_same_v<F, NotACommand>) {
          return "not a command";
        } else if constexpr (std::is_same_v<F, Aborted>) {
          return "aborted";
        } else {
          return debug_text(failure);
        }
      },
      result.error());
}

TEST(StatementGrammar, Forms) {
  ParserContext context = testing_support::typed_context();
  // The macro must exist before the rows run: "define wrapup as polish" expects
  // MacroNameCollision, which needs this name to be taken.
  context.user_macros["wrapup"] = {Call{"polish", {}}};
  // Makes "intro" a known phrase. match_known_phrase can then read it, so "delete intro" expects a
  // Variable scope; in a line without a scope keyword, a name that is not in the list is no scope
  // at all.
  context.build_phrase_lists({{"intro", VarEntry{VarEntry::Point{0}}}});
  struct Case { const char* line; std::string expected; };
  // Neighbouring rows often mark the two sides of a rule. "scratch to" expects count 2 because
  // parse_number_word takes "to" as 2, while "undo please" is rejected since the word left over is
  // no count. "cancel" by itself is a control command, but "cancel that" and "polish please cancel
  // now" expect an abort, even though "polish please" alone is not a command.
  for (const Case& c : {
           Case{"", "not a command"},
           Case{"undo three times", "Control(Undo { count: 3 })"},
           Case{"undo twice", "Control(Undo { count: 2 })"},
           Case{"undo", "Control(Undo { count: 1 })"},
           Case{"undo please", "not a command"},
           Case{"undo cancel", "aborted"},
           Case{"redo", "Control(Redo)"},
           Case{"redo twice", "not a command"},
           Case{"scratch to", "Control(Scratch { count: 2 })"},
           Case{"scratch", "Control(Scratch { count: 1 })"},
           Case{"confirm", "Control(Confirm)"},
           Case{"cancel", "Control(Cancel)"},
           Case{"cancel that", "aborted"},
           Case{"define signoff as trim fillers then capitalize",
                "Define { name: \"signoff\", chain: [Call { func: \"trim_fillers\", args: {} }, Call { func: "
                "\"capitalize\", args: {\"style\": Enum(\"sentences\")} }] }"},
           Case{"define last as undo", "MacroNameReserved { name: \"last\" }"},
           Case{"define that as polish", "MacroNameReserved { name: \"that\" }"},
           Case{"define Quill, as polish", "MacroNameReserved { name: \"quill\" }"},
           Case{"define delete as undo", "MacroNameCollision { name: \"delete\" }"},
           Case{"define tidy as undo", "MacroNameCollision { name: \"tidy\" }"},
           Case{"define wrapup as polish", "MacroNameCollision { name: \"wrapup\" }"},
           Case{"define signoff as that", "DefineThat { name: \"signoff\" }"},
           Case{"define signoff as that polish", "not a command"},
           Case{"define signoff as signoff", "not a command"},
           Case{"define signoff polish", "not a command"},
           Case{"open sub sub heading", "Block(Open { block: Heading(3) })"},
           Case{"open sub subheading", "Block(Open { block: Heading(3) })"},
           Case{"open sub heading", "Block(Open { block: Heading(2) })"},
           Case{"open subheading", "Block(Open { block: Heading(2) })"},
           Case{"open heading", "Block(Open { block: Heading(1) })"},
           Case{"open check", "not a command"},
           Case{"open check list", "Block(Open { block: Check })"},
           Case{"open checklist", "Block(Open { block: Check })"},
           Case{"open numbered list", "Block(Open { block: Numbered })"},
           Case{"open numbered", "Block(Open { block: Numbered })"},
           Case{"open italics", "Block(Open { block: Italic })"},
           Case{"open strikethrough", "Block(Open { block: Strike })"},
           Case{"open literal", "Block(OpenFlow { kind: Literal })"},
           Case{"open numerals", "Block(OpenFlow { kind: Digits })"},
           Case{"open divider", "not a command"},
           Case{"open", "not a command"},
           Case{"close", "Block(Close { all: false })"},
           Case{"close all", "Block(Close { all: true })"},
           Case{"close verbatim", "Block(CloseVerbatim)"},
           Case{"close code", "Block(CloseCode)"},
           Case{"close region", "Block(CloseRegion { name: None })"},
           Case{"close the intro", "Block(CloseRegion { name: Some(\"the intro\") })"},
           Case{"close last", "not a command"},
           Case{"do make this friendlier", "Intent { text: \"make this friendlier\" }"},
           Case{"do", "Intent { text: \"\" }"},
           Case{"save that as summary", "SaveVar { scope: SinceLastCommand, name: \"summary\" }"},
           Case{"save last paragraph as summary", "SaveVar { scope: LastParagraph, name: \"summary\" }"},
           Case{"save template weekly report", "SaveTemplate { name: \"weekly report\" }"},
           Case{"save as summary", "not a command"},
           Case{"add last sentence to notes", "AddToVar { scope: LastSentence, name: \"notes\" }"},
           Case{"set total to trim fillers then polish entire session",
                "SetDerived { name: \"total\", chain: [Call { func: \"trim_fillers\", args: {} }, Call { func: "
                "\"polish\", args: {} }], scope: Some(EntireSession) }"},
           Case{"set total to polish", "SetDerived { name: \"total\", chain: [Call { func: \"polish\", args: {} }], scope: None }"},
           Case{"set", "not a command"},
           Case{"polish last paragraph where word starts with s",
                "Invocation(Invocation { chain: [Call { func: \"polish\", args: {} }], scope: Some(LastParagraph), "
                "selector: Some(StartsWith { term: \"s\" }) })"},
           Case{"delete intro", "Invocation(Invocation { chain: [Call { func: \"delete\", args: {} }], scope: "
                                "Some(Variable { name: \"intro\" }), selector: None })"},
           Case{"polish cancel", "aborted"},
           Case{"polish please cancel now", "aborted"},
           Case{"polish please", "not a command"},
           Case{"gibberish cancell words", "aborted"},
       }) {
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed line tells which row
    // failed.
    EXPECT_EQ(parse(context, c.line), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace quillon
