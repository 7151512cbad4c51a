/*
 * Feeds spoken batches and command texts to an Engine and compares the outcome kinds, in order and
 * joined by spaces, with the tokens, events and clock that result. Spoken words may turn into
 * dictation, whereas command texts leave no tokens for words they fail to recognise. Several tests
 * build on one engine throughout, so an added or removed command shifts the event seqs and the
 * state that later lines expect. The closing test runs regions and templates through to the formed
 * text.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "core_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::kinds;

TEST(IngestWords, TimesUtterancesAndTokens) {
  Engine engine;
  engine.clock_ms = 10000;
  engine.utterance_counter = 4;
  EXPECT_TRUE(engine.ingest_words({{"one", 0}, {"two", 150}, {"three", 900}}).empty());
  ASSERT_EQ(engine.tokens.size(), 3u);
  // Each start is the previous end plus the word's pause: 10300 + 150 = 10450 and 10750 + 900 =
  // 11650. The pause of 900 reaches the default utterance gap of 700, so "three" opens utterance
  // 5.
  const std::vector<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> expected = {
      {10000, 10300, 4}, {10450, 10750, 4}, {11650, 11950, 5}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(std::make_tuple(engine.tokens[i].t_start_ms, engine.tokens[i].t_end_ms, engine.tokens[i].utterance_id),
              expected[i]);
  }
  EXPECT_EQ(engine.clock_ms, 11950u);
  EXPECT_EQ(engine.utterance_counter, 6u);

  // An empty batch moves only the utterance counter.
  EXPECT_TRUE(engine.ingest_words({}).empty());
  EXPECT_EQ(engine.clock_ms, 11950u);
  EXPECT_EQ(engine.utterance_counter, 7u);
}

TEST(IngestWords, CommandsFlushedWordsAndFailures) {
  Engine engine;
  // The command words are not stored, but the clock still advances by all three words.
  EXPECT_EQ(kinds(engine.ingest_words({{"hello", 0}, {"quill", 300}, {"undo", 100}})), "nothing_to_undo");
  ASSERT_EQ(engine.tokens.size(), 1u);
  EXPECT_EQ(engine.clock_ms, 1300u);

  // The command word alone, then a pause: its word becomes dictation, marked as a flushed command word.
  EXPECT_EQ(engine.ingest_words({{"Quill,", 1000}, {"later", 900}}),
            (std::vector<Outcome>{Outcome{Outcome::Flushed{{"Quill,"}}}}));
  EXPECT_EQ(engine.tokens[1].kind, TokenKind::FlushedWake);
  EXPECT_EQ(engine.tokens[2].kind, TokenKind::Speech);

  EXPECT_EQ(kinds(engine.ingest_words({{"quill", 800}, {"undo", 100}, {"cancel", 100}})), "parse_aborted");
  EXPECT_EQ(kinds(engine.ingest_words({{"quill", 800}, {"define", 100}, {"bold", 100}, {"as", 100}, {"polish", 100}})),
            "parse_error");
}

TEST(IngestWords, ParagraphPauseClosesOpenHeadings) {
  Engine engine;
  engine.run_command("open heading");
  engine.ingest_words({{"Title", 0}});
  // 5000 is above the default paragraph gap of 2000, so the heading closes before "body" is
  // stored. Words append no events, which leaves the close as the last one.
  engine.ingest_words({{"body", 5000}});
  EXPECT_TRUE(engine.folded()->open_blocks.empty());
  EXPECT_EQ(engine.events.back().kind, EventKind::BlockClose);

  Engine literal;
  literal.run_command("open heading");
  literal.run_command("literal mode");
  literal.ingest_words({{"Title", 0}});
  // The same pause leaves the heading open, because in literal mode a pause does not end it.
  literal.ingest_words({{"body", 5000}});
  EXPECT_EQ(literal.folded()->open_blocks.size(), 1u);
}

TEST(RunCommand, EntryRules) {
  Engine engine;
  engine.push_typed_text("Some words here.");
  // Empty and blank text stop before parsing. "quill" already is the command word, so none is put
  // in front, and alone it forms no command. Each case yields exactly one outcome.
  for (const char* text : {"", "   ", "quill"}) {
    EXPECT_EQ(kinds(engine.run_command(text)), "command_not_recognized") << text;
  }
  // The command word put in front forms no command, and the words after it are text: one each.
  EXPECT_EQ(kinds(engine.run_command("hello there")), "command_not_recognized command_not_recognized");
  EXPECT_TRUE(engine.events.empty());
  EXPECT_EQ(kinds(engine.run_command("quill bold")), "applied");
  EXPECT_EQ(kinds(engine.run_command("italic")), "applied");
  // Aborted and failed parses append no event. That is why the deletion below gets seq 2, right
  // after bold (0) and italic (1).
  EXPECT_EQ(kinds(engine.run_command("undo cancel")), "parse_aborted");
  EXPECT_EQ(kinds(engine.run_command("define bold as polish")), "parse_error");

  // A statement run while a confirmation waits abandons it first; undo is not exempt.
  EXPECT_EQ(kinds(engine.run_command("delete entire session")), "confirm_required");
  const auto outcomes = engine.run_command("undo");
  // The abandoned deletion is cancelled before the undo runs, so the undo acts on an earlier,
  // applied command.
  EXPECT_EQ(kinds(outcomes), "pending_cancelled undone");
  EXPECT_EQ(outcomes.front(), Outcome{Outcome::PendingCancelled{{2}}});
  EXPECT_EQ(engine.events[2].status, EventStatus::Cancelled);
  EXPECT_TRUE(engine.pending_confirm.empty());
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

TEST(RunCommand, VariablesAndTemplatesEndToEnd) {
  Engine engine;
  EXPECT_EQ(kinds(engine.run_command("begin intro")), "region_opened applied");
  engine.push_typed_text("Dear team.");
  EXPECT_EQ(kinds(engine.run_command("close region")), "applied region_closed");
  // Saving only reports a request and the slots do not come from the engine, so the test fills in
  // the template itself before starting it.
  EXPECT_EQ(kinds(engine.run_command("save template letter")), "template_save_requested");
  // Of the two slots, "auto" shows its name as the line "Greeting" in the final text, while "none"
  // adds no line for "body".
  engine.templates["letter"] = {TemplateSlot{"greeting", "auto", 2, std::nullopt, std::nullopt, std::nullopt},
                                TemplateSlot{"body", "none", 2, std::nullopt, std::nullopt, std::nullopt}};
  EXPECT_EQ(kinds(engine.run_command("template letter")), "template_started applied");
  engine.push_typed_text("Hello all.");
  EXPECT_EQ(kinds(engine.run_command("next")), "template_next applied");
  engine.push_typed_text("The news.");
  // The second slot is the last one, so advancing ends the template and the next attempt finds
  // none active. "next" and "next slot" both advance.
  EXPECT_EQ(kinds(engine.run_command("next slot")), "template_done");
  EXPECT_EQ(kinds(engine.run_command("next")), "no_active_template");
  EXPECT_EQ(engine.formed_text(), "Dear team.\n\nGreeting\n\nHello all.\n\nThe news.");
}

}  // namespace
}  // namespace quillon
