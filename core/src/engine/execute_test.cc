/*
 * Runs typed commands, and a few hand-built statements, through the engine and checks the
 * outcomes, the appended events and the formed text. The helper run() reduces outcomes to their
 * kind names, while execute() returns them in full. Most tests send several commands to one
 * engine, and the seqs they expect count the events appended so far, so a command added in the
 * middle shifts the numbers after it. The later tests cover the built-in operations, macro
 * expansion and scope labels.
 */
#include <gtest/gtest.h>

#include "engine/compile.h"
#include "engine/engine.h"
#include "engine/scope_label.h"
#include "model/words.h"
#include "core_testing/test_support.h"

namespace quillon {
namespace {

// Compiles a typed command line and runs it; the outcome kinds joined by spaces.
std::string run(Engine& engine, std::string_view line) {
  // A compile error comes back as text, so it shows up in the failed comparison.
  const auto statement = compile_program(engine, line);
  if (!statement) return "compile: " + statement.error();
  std::string out;
  for (const Outcome& o : engine.execute(statement.value())) {
    out += (out.empty() ? "" : " ") + std::string(outcome_kind_name(o));
  }
  return out;
}

using testing_support::op_at;

// For lines that are known to compile; value() is taken without a check.
std::vector<Outcome> execute(Engine& engine, std::string_view line) { return engine.execute(compile_program(engine, line).value()); }

TEST(Execute, SendAndDiscardStandAlone) {
  Engine engine;
  engine.push_typed_text("Hello there.");
  // Two calls, so the send in it does not stand alone once the macro is expanded.
  engine.user_macros["ship_it"] = {Call{"polish", {}}, Call{"send", {}}};
  EXPECT_EQ(execute(engine, "send"), std::vector<Outcome>{Outcome{Outcome::SendRequested{}}});
  EXPECT_EQ(execute(engine, "never mind"), std::vector<Outcome>{Outcome{Outcome::DiscardRequested{}}});
  EXPECT_EQ(execute(engine, "send last paragraph"), std::vector<Outcome>{Outcome{Outcome::NotChainable{"send"}}});
  EXPECT_EQ(execute(engine, "ship_it"), std::vector<Outcome>{Outcome{Outcome::NotChainable{"send"}}});
  // None of the four commands, accepted or refused, leaves an event.
  EXPECT_TRUE(engine.events.empty());
}

TEST(Execute, ScopesChainsAndTargets) {
  Engine engine;
  engine.push_typed_text("One um two.");
  engine.push_typed_text("Three.");
  engine.push_typed_text("Four.");

  // The first call with a non-point default scope decides for the whole chain.
  EXPECT_EQ(run(engine, "trim fillers then polish"), "t3_pending applied");
  // Event 0 is the trim and event 1 the polish. t3_pending is reported while the polish runs, and
  // Applied follows after the last call, listing the trim alone.
  ASSERT_EQ(engine.events.size(), 2u);
  EXPECT_EQ(op_at(engine, 0).chain_id, "chain-1");
  EXPECT_EQ(op_at(engine, 1).chain_id, "chain-1");
  EXPECT_EQ(op_at(engine, 0).scope_phrase, "since last command");
  EXPECT_EQ(engine.events[1].status, EventStatus::Pending);
  // The number in the request id is the seq of the polish event.
  EXPECT_EQ(op_at(engine, 1).t3->request_id, "t3-1");
  EXPECT_EQ(op_at(engine, 1).t3->provider, "unconfigured");

  // Point functions without a scope run once, without a token range.
  EXPECT_EQ(run(engine, "new line"), "applied");
  EXPECT_EQ(op_at(engine, 2).scope_phrase, "point");
  EXPECT_FALSE(engine.events[2].span);

  // A trim is neither destructive nor tier 3, so it runs over the entire session without
  // confirmation.
  const auto outcomes = execute(engine, "trim fillers entire session");
  EXPECT_EQ(outcomes.back(), Outcome{Outcome::Applied{{3}}});  // a single call takes no chain id
  EXPECT_EQ(engine.chain_counter, 1u);

  // An each-scope over three paragraphs: one op event per paragraph, one chain id.
  EXPECT_EQ(run(engine, "capitalize upper each paragraph"), "applied");
  // Four events came before, so the three paragraphs get seqs 4 to 6.
  ASSERT_EQ(engine.events.size(), 7u);
  for (std::uint64_t seq : {4, 5, 6}) EXPECT_EQ(op_at(engine, seq).chain_id, "chain-2");
  EXPECT_EQ(op_at(engine, 4).scope_phrase, "each paragraph");
  // Each push became its own paragraph. The filler is gone through the trims, and the pending
  // polish has no effect on the text.
  EXPECT_EQ(engine.formed_text(), "ONE TWO.\n\nTHREE.\n\nFOUR.");
}

TEST(Execute, ConfirmationSelectorsAndFailures) {
  Engine engine;
  engine.push_typed_text("Some words here.");

  // Destructive and over the entire session, so it waits: the op is in the log as Pending, no
  // Applied is reported, and the text below is unchanged.
  EXPECT_EQ(run(engine, "delete entire session"), "confirm_required");
  EXPECT_EQ(engine.events[0].status, EventStatus::Pending);
  EXPECT_EQ(engine.pending_confirm, (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(engine.formed_text(), "Some words here.");

  // Bold takes no selector, so it reports that and marks the whole sentence; the op then records
  // no selector.
  EXPECT_EQ(run(engine, "bold last sentence where word starts with s"), "selector_ignored applied");
  EXPECT_FALSE(op_at(engine, 1).selector);

  // A selector that marks nothing still appends its (empty) op.
  EXPECT_EQ(run(engine, "delete where word starts with zz"), "applied");
  EXPECT_TRUE(op_at(engine, 2).result_patch.empty());

  // The list name is checked before any call runs, so this fails without appending an event.
  EXPECT_EQ(execute(engine, "polish where word in nonsense"),
            std::vector<Outcome>{Outcome{ResolveError{ResolveError::UnknownList{"nonsense"}}}});

  // The second call fails: only the failure is reported, the first call's event stays.
  const std::size_t before = engine.events.size();
  // No clipboard was set, so the rejected link is the empty string.
  EXPECT_EQ(execute(engine, "italic then link to the clipboard"), std::vector<Outcome>{Outcome{Outcome::LinkRejected{""}}});
  EXPECT_EQ(engine.events.size(), before + 1);
  // Here the scope itself cannot be resolved, so no call starts.
  EXPECT_EQ(execute(engine, "delete since marker nope"),
            std::vector<Outcome>{Outcome{ResolveError{ResolveError::UnknownMarker{"nope"}}}});
}

TEST(BuiltinOperations, PatchesOfEachOperation) {
  Engine engine;
  engine.push_typed_text("Alpha beta.");
  engine.push_typed_text("Gamma delta.");

  // A toggle: wrap when part of the range lacks the mark, unwrap when all of it has it.
  execute(engine, "bold last sentence");
  execute(engine, "bold last paragraph");
  // "Gamma delta." is both the last sentence and the last paragraph, so event 1 finds its whole
  // range bold and takes the mark off. Event 2 then meets plain text and wraps again.
  EXPECT_TRUE(std::holds_alternative<PatchAction::Unwrap>(op_at(engine, 1).result_patch[0].value));
  execute(engine, "bold entire session");
  EXPECT_TRUE(std::holds_alternative<PatchAction::Wrap>(op_at(engine, 2).result_patch[0].value));

  // A heading wraps the whole paragraph of the scope's first word, and only that paragraph.
  const auto heading = execute(engine, "heading entire session");
  EXPECT_EQ(outcome_kind_name(heading.front()), "heading_scope_trimmed");
  const auto& wrap = std::get<PatchAction::Wrap>(op_at(engine, 3).result_patch[0].value);
  EXPECT_EQ(wrap.block, BlockKind::heading(1));
  // Tokens 0 and 1 are "Alpha beta."; the scope ran on to token 3.
  EXPECT_EQ(std::make_pair(wrap.from_tok, wrap.to_tok), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));

  // Marks: a reused name is reported and still replaces the marker.
  EXPECT_EQ(run(engine, "mark alpha"), "applied");
  EXPECT_EQ(run(engine, "mark alpha"), "marker_overwritten applied");
  // Four tokens, 0 to 3, so a marker at the end sits at 4.
  EXPECT_EQ(std::get<EventPayload::Marker>(engine.events.back().payload.value).at_tok, 4u);

  // Breaks anchor after the last session token, even a hidden one.
  execute(engine, "delete entire session");
  execute(engine, "confirm");  // not wired yet: the delete stays pending either way
  execute(engine, "new line");
  EXPECT_EQ(std::get<PatchAction::InsertBreak>(op_at(engine, engine.events.size() - 1).result_patch[0].value).after_tok, 3u);

  Engine empty;
  // With no tokens there is nothing to anchor a break to and nothing to mark, so both commands
  // fail with the same error instead of appending an empty op.
  EXPECT_EQ(execute(empty, "new paragraph"),
            std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}});
  EXPECT_EQ(execute(empty, "bold"), std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}});
}

// "call twenty five" in digits mode: the two number words show as the one word 25.
Engine folded_number() {
  Engine engine;
  engine.run_command("digits");
  // The session has three tokens, 0 to 2, though the document shows two words.
  engine.ingest_words({{"call", 0}, {"twenty", 120}, {"five", 120}});
  return engine;
}

TEST(BuiltinOperations, EditsOfAFoldedNumberReachEveryWordInIt) {
  struct Case { std::string command, text; };
  // The commands match the number as shown, 25, not the spoken words. Each must reach both tokens
  // behind it, or a leftover "twenty" or "five" would show.
  for (const Case& c : {Case{"delete where word is a number", "call"}, Case{"replace 25 with x", "call x"},
                        Case{"redact 25", "call [redacted]"}, Case{"delete entire session", ""}}) {
    Engine engine = folded_number();
    ASSERT_EQ(engine.formed_text(), "call 25");
    engine.run_command(c.command);
    // The delete over the entire session takes effect only once confirmed, so the text is compared
    // after this.
    engine.run_command("confirm");
    EXPECT_EQ(engine.formed_text(), c.text) << c.command;
  }

  // A range ending at the number ends at its last word, so it still covers the words if they unfold.
  Engine engine = folded_number();
  engine.run_command("bold entire session");
  const Event& bold = engine.events.back();
  // "five" is token 2; the shown word 25 begins at token 1, so ending the wrap there would leave
  // "five" out.
  EXPECT_EQ(std::get<PatchAction::Wrap>(std::get<OpPayload>(bold.payload.value).result_patch.at(0).value).to_tok, 2u);
  EXPECT_EQ(bold.span, (TokenRange{0, 2}));
}

TEST(BuiltinOperations, LinksAndLists) {
  struct Case { std::optional<std::string> clipboard; std::string expected; };
  for (const Case& c : {Case{"  https://example.org/a  ", "applied"}, Case{"http://", "applied"},
                        Case{"https://a.example https://b.example", "link_rejected"}, Case{std::nullopt, "link_rejected"},
                        Case{"javascript:alert(1)", "link_rejected"},
                        Case{"https://" + std::string(2041, 'a'), "link_rejected"}}) {
    // A fresh engine per case keeps the link at event 0.
    Engine engine;
    engine.push_typed_text("Read this.");
    engine.builtins.clipboard = c.clipboard;
    const auto outcomes = execute(engine, "link to the clipboard");
    EXPECT_EQ(outcome_kind_name(outcomes.front()), c.expected) << c.clipboard.value_or("(none)");
    if (c.expected == "applied") {
      EXPECT_EQ(std::get<PatchAction::SetLink>(op_at(engine, 0).result_patch[0].value).url,
                std::string(trim_white_space(*c.clipboard)));
    } else {
      // A rejection names the trimmed clipboard text, or the empty string when there is no
      // clipboard.
      const std::string trimmed(trim_white_space(c.clipboard.value_or("")));
      EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome{Outcome::LinkRejected{trimmed}}}));
    }
  }

  Engine engine;
  engine.push_typed_text("Intro.");
  // Opened after "Intro.", so token 0 stays outside the list and "one" and "two", tokens 1 and 2,
  // are its items. This is event 0, which makes the bullet command event 1.
  engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Numbered), "blk-0"}},
                      std::nullopt, EventStatus::Applied);
  engine.push_typed_text("one");
  engine.push_typed_text("two");
  EXPECT_EQ(run(engine, "bullet that list"), "applied");
  const auto& patches = op_at(engine, 1).result_patch;
  // One wrap in the new kind, then an unwrap for each of the other two list kinds, even though
  // this list was no checklist.
  ASSERT_EQ(patches.size(), 3u);
  const auto& first = std::get<PatchAction::Wrap>(patches[0].value);
  EXPECT_EQ(first.block, BlockKind(BlockKind::List));
  EXPECT_EQ(std::make_pair(first.from_tok, first.to_tok), std::make_pair(std::uint64_t{1}, std::uint64_t{2}));
  EXPECT_EQ(std::get<PatchAction::Unwrap>(patches[1].value).block, BlockKind(BlockKind::Numbered));
  EXPECT_EQ(std::get<PatchAction::Unwrap>(patches[2].value).block, BlockKind(BlockKind::Check));
  // The list keeps its items together: no automatic paragraph inside a list.
  EXPECT_EQ(engine.formed_text(), "Intro.\n- one\n- two");

  Engine plain;
  plain.push_typed_text("No list here.");
  EXPECT_EQ(execute(plain, "number that list"), std::vector<Outcome>{Outcome{Outcome::NoListInScope{}}});
}

TEST(BuiltinOperations, ReplaceLeavesEventTextAndSaysSoOnce) {
  Engine engine;
  engine.push_typed_text("cloud code here and there");
  OpPayload rewrite;
  rewrite.function = "rewrite";
  rewrite.tier = 3;
  // Tokens 3 and 4, "and there", are shown through this event's own text, which does not belong to
  // any session token.
  rewrite.result_patch = {PatchAction{PatchAction::ReplaceSpan{3, 4, "about Cloud things"}}};
  engine.append_event(EventKind::Op, EventPayload{rewrite}, std::nullopt, EventStatus::Applied);
  EXPECT_EQ(run(engine, "replace cloud with sky then replace cloud with sea everything before this"),
            "event_text_skipped applied");
  // The first replace turned token 0 into "sky", so the second finds no session word left and
  // "sea" appears nowhere. Both calls meet the "Cloud" in the event text, yet the skip is reported
  // once for the chain.
  EXPECT_EQ(engine.formed_text(), "sky code here about Cloud things");
  // "code" is a session word and does not occur in the event text, so nothing is reported as
  // skipped.
  EXPECT_EQ(run(engine, "redact code everything before this"), "applied");
  EXPECT_EQ(engine.formed_text(), "sky [redacted] here about Cloud things");
}

TEST(Macros, ExpansionDepthAndLanguageModelUse) {
  Engine engine;
  engine.push_typed_text("Some text.");
  // Builds a line of macros in which m1 calls m2 and so on up to m9, which calls a real function.
  // From m1 that is nine levels, from m2 eight.
  for (int i = 1; i <= 9; ++i) {
    engine.user_macros["m" + std::to_string(i)] = {Call{i == 9 ? "trim_fillers" : "m" + std::to_string(i + 1), {}}};
  }
  EXPECT_EQ(engine.execute(Statement{Invocation{{Call{"m1", {}}}, std::nullopt, std::nullopt}}),
            std::vector<Outcome>{Outcome{Outcome::UnknownFunction{"macro depth exceeded"}}});
  // Eight levels expand. (Called directly: spoken, "m2" would match the macro "m1" by sound.)
  EXPECT_EQ(outcome_kind_name(engine.execute(Statement{Invocation{{Call{"m2", {}}}, std::nullopt, std::nullopt}}).back()),
            "applied");
  engine.user_macros["loop"] = {Call{"loop", {}}};
  // A macro that calls itself has no end to expand to; the check must still return, and it answers
  // true.
  EXPECT_TRUE(engine.macro_uses_llm({Call{"loop", {}}}));
  // Names in a stored chain are looked up when it runs, so a macro can outlive a function it
  // calls; the error carries the missing name.
  engine.user_macros["stale"] = {Call{"vanished_function", {}}};
  EXPECT_EQ(engine.execute(Statement{Invocation{{Call{"stale", {}}}, std::nullopt, std::nullopt}}),
            std::vector<Outcome>{Outcome{Outcome::UnknownFunction{"vanished_function"}}});
  engine.user_macros["tidy_up"] = {Call{"trim_fillers", {}}, Call{"polish", {}}};
  // One language model call anywhere in the chain is enough; m2 below leads to a trim alone.
  EXPECT_TRUE(engine.macro_uses_llm({Call{"tidy_up", {}}}));
  EXPECT_FALSE(engine.macro_uses_llm({Call{"m2", {}}}));

  // Nothing has been run as a program yet, so "that" has nothing to refer to; the same line
  // succeeds once last_program is set.
  EXPECT_EQ(run(engine, "define later as that"), "no_program_to_reference");
  engine.last_program = std::vector<Call>{Call{"delete", {}}};
  EXPECT_EQ(run(engine, "define later as that"), "macro_defined");
  engine.last_program->push_back(Call{"polish", {}});
  EXPECT_EQ(engine.user_macros.at("later").size(), 1u);  // a copy
  EXPECT_EQ(run(engine, "define cleanup as trim fillers then polish"), "macro_defined");
  EXPECT_EQ(engine.user_macros.at("cleanup").size(), 2u);
}

TEST(ScopeLabels, HeadingClosureAndTheAppliedFilter) {
  using S = ScopePhrase;
  // A label puts together unit, predicate and domain, and parts that are absent leave no trace, as
  // the next case shows.
  EXPECT_EQ(scope_label(S{S::Each{EachUnit::Paragraph, EachPredicate{EachPredicate::LongerThan{3, LengthUnit::Sentences}}, "intro"}}),
            "each paragraph longer than 3 sentences in intro");
  EXPECT_EQ(scope_label(S{S::Each{EachUnit::Paragraph, std::nullopt, std::nullopt}}), "each paragraph");
  // The unit word stays plural even for 1.
  EXPECT_EQ(scope_label(S{S::Each{EachUnit::Sentence, EachPredicate{EachPredicate::ShorterThan{1, LengthUnit::Words}}, std::nullopt}}),
            "each sentence shorter than 1 words");
  EXPECT_EQ(scope_label(S{S::Each{EachUnit::Section, EachPredicate{EachPredicate::Containing{"tax"}}, std::nullopt}}),
            "each section containing tax");
  EXPECT_EQ(scope_label(S{S::Between{"intro", BetweenEnd{BetweenEnd::Here{}}}}), "between intro and here");
  EXPECT_EQ(scope_label(S{S::Between{"a", BetweenEnd{BetweenEnd::Marker{"b"}}}}), "between a and b");
  EXPECT_EQ(scope_label(S{S::SinceMarker{"x"}}), "since marker x");
  EXPECT_EQ(scope_label(S{S::Variable{"meeting notes"}}), "meeting notes");

  Engine engine;
  engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::List), "blk-0"}},
                      std::nullopt, EventStatus::Applied);
  // The one open block is a list, so no event is appended and the heading below gets seq 1.
  EXPECT_TRUE(engine.close_open_headings().empty());
  engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind::heading(2), "blk-1"}},
                      std::nullopt, EventStatus::Applied);
  // The heading open is event 1, so its close becomes event 2; the list opened by event 0 stays
  // open and is the one block counted below.
  EXPECT_EQ(engine.close_open_headings(), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(engine.folded()->open_blocks.size(), 1u);

  engine.push_typed_text("Words um here.");
  EXPECT_EQ(run(engine, "trim fillers then polish"), "t3_pending applied");
  // Event 3 is the trim and 4 the polish. Seq 99 is past the end of the log and is passed through.
  EXPECT_EQ(engine.without_language_model_ops({3, 4, 99}), (std::vector<std::uint64_t>{3, 99}));
  // A new paragraph also closes open headings.
  engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind::heading(1), "blk-5"}},
                      std::nullopt, EventStatus::Applied);
  const auto outcomes = execute(engine, "new paragraph");
  // The heading open is event 5, the paragraph break 6 and the close of the heading 7; the last
  // two are reported together.
  EXPECT_EQ(outcomes, (std::vector<Outcome>{Outcome{Outcome::Applied{{6, 7}}}}));
}

}  // namespace
}  // namespace quillon
