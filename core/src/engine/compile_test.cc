/*
 * Pins down how an engine's state and the kind of input shape the ParserContext it hands out, and
 * what compile_program returns for good and bad lines. The context tests build their state by
 * appending events straight to the log, without running a command, so they depend on
 * parser_context and the fold behind it alone. The compile test compares texts: the debug form of
 * a statement, or the error itself.
 */
#include "engine/compile.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace quillon {
namespace {

// The flags of each input's context follow the engine's state: the strict rule and pauses only for
// speech, quotes only for typed text, the code block and literal flow only for speech, an open
// verbatim block for every input.
TEST(ParserContextOfEngine, FlagsByInput) {
  Engine code_and_literal;
  code_and_literal.append_event(EventKind::BlockOpen,
                                EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Code), "blk-0"}},
                                std::nullopt, EventStatus::Applied);
  // The three fields are breaks, literal and numbers, so this switches on the literal flow alone.
  code_and_literal.append_event(EventKind::Flow, EventPayload{FlowUpdate{std::nullopt, true, std::nullopt}},
                                std::nullopt, EventStatus::Applied);
  Engine verbatim;
  verbatim.append_event(EventKind::BlockOpen,
                        EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Verbatim), "blk-0"}}, std::nullopt,
                        EventStatus::Applied);
  Engine lenient;
  lenient.pause_rules.strict_wake = false;

  constexpr auto kSpoken = ParseInput::RecognisedWords;
  constexpr auto kTyped = ParseInput::TypedCommand;
  constexpr auto kProgram = ParseInput::ProgramLine;
  struct Case {
    const Engine* engine;
    ParseInput input;
    bool strict_wake, has_pauses, allow_quotes, verbatim_open, code_open, literal_on;
  };
  // Rows for one engine differ only in the input, so a flag that changes between them comes from
  // the input: literal_on is true for kSpoken and false for kTyped with the same log. The lenient
  // row shows the other side, with strict_wake off in the engine and therefore off even for
  // speech.
  const std::vector<Case> cases = {
      {&code_and_literal, kSpoken, true, true, false, false, true, true},
      {&code_and_literal, kTyped, false, false, true, false, false, false},
      {&code_and_literal, kProgram, false, false, true, false, false, false},
      {&verbatim, kSpoken, true, true, false, true, false, false},
      {&verbatim, kTyped, false, false, true, true, false, false},
      {&verbatim, kProgram, false, false, true, true, false, false},
      {&lenient, kSpoken, false, true, false, false, false, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ParserContext context = c.engine->parser_context(c.input);
    // Names the row by its index if one of the checks below fails.
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(context.pause_rules.strict_wake, c.strict_wake);
    EXPECT_EQ(context.has_pauses, c.has_pauses);
    EXPECT_EQ(context.allow_quotes, c.allow_quotes);
    EXPECT_EQ(context.verbatim_open, c.verbatim_open);
    EXPECT_EQ(context.code_open, c.code_open);
    EXPECT_EQ(context.literal_on, c.literal_on);
  }
}

TEST(ParserContextOfEngine, CarriesThresholdsMacrosAndNames) {
  Engine engine;
  engine.pause_rules.wake_pause_ms = 111;
  engine.pause_rules.command_budget_ms = 5000;
  engine.user_macros["wrapup"] = {Call{"polish", {}}};
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"intro notes", 0}}, std::nullopt,
                      EventStatus::Applied);
  const ParserContext context = engine.parser_context(ParseInput::RecognisedWords);
  EXPECT_EQ(context.pause_rules, engine.pause_rules);
  EXPECT_EQ(context.user_macros, engine.user_macros);
  // The marker's name is found as separate words, which shows that the facts taken from the log
  // reach the phrase lists; the macro "wrapup" is not among them.
  EXPECT_EQ(context.known_phrases, (std::vector<std::vector<std::string>>{{"intro", "notes"}}));
  // Compares addresses, not values: the context must refer to the engine's own registry instead of
  // a copy.
  EXPECT_EQ(&context.registry(), &engine.registry);
}

TEST(CompileProgram, LinesAndTheirErrors) {
  Engine engine;
  struct Case { const char* line; std::string expected; };
  // compile_program takes the engine as const, so one engine can serve every row and "define last
  // as undo" leaves nothing behind for the rows after it.
  for (const Case& c : {
           Case{"", "empty program"},
           Case{"  \t ", "empty program"},
           Case{"undo", "Control(Undo { count: 1 })"},
           Case{"Quill, undo", "Control(Undo { count: 1 })"},
           Case{"undo then redo", "not a valid Quill command"},
           Case{"trim fillers then capitalize",
                "Invocation(Invocation { chain: [Call { func: \"trim_fillers\", args: {} }, Call { func: "
                "\"capitalize\", args: {\"style\": Enum(\"sentences\")} }], scope: None, selector: None })"},
           Case{"quill undo quill undo", "not a valid Quill command"},
           Case{"cancel that", "line contained a bare cancel"},
           Case{"define last as undo", "invalid command: MacroNameReserved { name: \"last\" }"},
           Case{"hello quill undo", "not a valid Quill command"},
           Case{"replace \"a b\" with \"c\"",
                "Invocation(Invocation { chain: [Call { func: \"replace\", args: {\"a\": Phrase(\"a b\"), \"b\": "
                "Phrase(\"c\")} }], scope: None, selector: None })"},
       }) {
    const auto result = compile_program(engine, c.line);
    EXPECT_EQ(result ? debug_text(result.value()) : result.error(), c.expected) << c.line;
  }
}

}  // namespace
}  // namespace quillon
