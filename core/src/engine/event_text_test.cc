/*
 * Checks how the text of an event's span is read from the formed document, and how an edit
 * overwrites that span with plain text or rich parts. Most tests start from polished(), whose
 * event 0 is still pending. An edit swaps the event's patch for one that replaces the span, marks
 * the event applied and, where the op has language model metadata, records a JSON diff of the text
 * before and after. It also drops a checkpoint that was folded without the new patch. The last
 * test covers the events an edit must leave untouched.
 */
#include "engine/event_text.h"

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "core_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::kinds;

using testing_support::op_at;

// An engine whose event 0 is a pending polish of "Hello there. General Kenobi."
Engine polished() {
  Engine engine;
  engine.push_typed_text("Hello there. General Kenobi.");
  EXPECT_EQ(kinds(engine.run_command("polish")), "t3_pending");
  return engine;
}

TEST(EventText, ReadsTheSpanAsTheDocumentShowsIt) {
  Engine engine = polished();
  // The polish took seq 0, so this marker is event 1: an event that exists but has no span, as
  // opposed to seq 7, which does not exist.
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 0}}, std::nullopt,
                      EventStatus::Applied);
  EXPECT_EQ(event_text(engine, 0), "Hello there. General Kenobi.");
  EXPECT_EQ(event_text(engine, 1), std::nullopt);  // no span
  EXPECT_EQ(event_text(engine, 7), std::nullopt);  // no such event

  // Every word of the span hidden: the text is empty, not absent.
  EXPECT_EQ(kinds(engine.run_command("delete last paragraph")), "applied");
  EXPECT_EQ(event_text(engine, 0), "");

  // Spoken numbers are read as the document forms them.
  Engine digits;
  digits.run_command("digits");
  digits.push_typed_text("I have twenty three cats");
  digits.run_command("polish");
  // The digits command is itself event 0, so the polish is event 1.
  EXPECT_EQ(event_text(digits, 1), "I have 23 cats");
}

TEST(EventText, EditSettlesAPendingStep) {
  Engine engine = polished();
  // A checkpoint taken after the step was folded without it; the edit must not reuse it.
  for (int i = 0; i < 49; ++i) {
    // The polish and these 49 markers make 50 events, the number at which the log holds its first
    // checkpoint.
    engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 0}}, std::nullopt,
                        EventStatus::Applied);
  }
  ASSERT_EQ(engine.checkpoints.size(), 1u);
  const TokenRange span = *engine.events[0].span;

  // The text has quotes, a line break and a non-ASCII dash, so the diff below must escape the
  // first two and keep the dash as UTF-8, while the patch holds the raw text.
  edit_event_text(engine, 0, "Hi \"there\"\n\u2014 Kenobi");
  EXPECT_EQ(engine.events[0].status, EventStatus::Applied);
  EXPECT_EQ(op_at(engine, 0).result_patch,
            (std::vector<PatchAction>{
                PatchAction{PatchAction::ReplaceSpan{span.start_tok, span.end_tok, "Hi \"there\"\n\u2014 Kenobi"}}}));
  EXPECT_EQ(op_at(engine, 0).t3->diff,
            "{\"after\":\"Hi \\\"there\\\"\\n\u2014 Kenobi\",\"before\":\"Hello there. General Kenobi.\"}");
  EXPECT_TRUE(engine.checkpoints.empty());
  // The span covers the whole session, so the edit's text is all the document shows.
  EXPECT_EQ(engine.formed_text(), "Hi \"there\"\n\u2014 Kenobi");
  EXPECT_TRUE(engine.pending_t3_seqs().empty());
}

TEST(EventText, RichEditReplacesTheSpanWithPartsAndRecordsTheirPlainText) {
  Engine engine = polished();
  const TokenRange span = *engine.events[0].span;
  const std::vector<RichPart> parts = {RichPart{"Greeting", {BlockKind::heading(2)}, std::nullopt, false, false},
                                       RichPart{"Hello there.", {}, std::nullopt, true, false}};
  edit_event_rich(engine, 0, parts);
  EXPECT_EQ(engine.events[0].status, EventStatus::Applied);
  EXPECT_EQ(op_at(engine, 0).result_patch,
            (std::vector<PatchAction>{PatchAction{PatchAction::ReplaceSpanRich{span.start_tok, span.end_tok, parts}}}));
  // The diff holds plain text: the heading and the sentence are joined by a blank line, and the
  // heading level and part flags are left out.
  EXPECT_EQ(op_at(engine, 0).t3->diff,
            "{\"after\":\"Greeting\\n\\nHello there.\",\"before\":\"Hello there. General Kenobi.\"}");
  EXPECT_EQ(engine.formed_text(), "Greeting\n\nHello there.");
}

TEST(EventText, EditKeepsBadBytesInThePatchAndReplacesThemInTheDiff) {
  Engine engine = polished();
  edit_event_text(engine, 0, "ok\xff");
  EXPECT_EQ(std::get<PatchAction::ReplaceSpan>(op_at(engine, 0).result_patch.at(0).value).text, "ok\xff");
  // The byte ff cannot occur in UTF-8, so the diff carries U+FFFD (ef bf bd) in its place.
  EXPECT_EQ(op_at(engine, 0).t3->diff, "{\"after\":\"ok\xef\xbf\xbd\",\"before\":\"Hello there. General Kenobi.\"}");
}

TEST(EventText, EditWithoutLanguageModelMetadataWritesNoDiff) {
  Engine engine;
  engine.push_typed_text("one two three");
  OpPayload op;
  op.function = "delete";
  op.tier = 1;
  op.result_patch = {PatchAction{PatchAction::Hide{1}}};
  // Tokens 1 and 2 are "two three"; token 0 lies outside the span and must survive the edit.
  engine.append_event(EventKind::Op, EventPayload{op}, TokenRange{1, 2}, EventStatus::Pending);

  edit_event_text(engine, 0, "2 3");
  EXPECT_EQ(engine.events[0].status, EventStatus::Applied);
  // The edit replaces the old patch list, so the Hide of token 1 is gone.
  EXPECT_EQ(op_at(engine, 0).result_patch,
            (std::vector<PatchAction>{PatchAction{PatchAction::ReplaceSpan{1, 2, "2 3"}}}));
  // The diff lives in the t3 metadata, and an edit does not create that for an op without it.
  EXPECT_FALSE(op_at(engine, 0).t3);
  EXPECT_EQ(engine.formed_text(), "one 2 3");
}

TEST(EventText, EditLeavesEveryOtherEventAlone) {
  Engine engine = polished();                // 0: pending polish
  engine.run_command("polish");              // 1: pending polish, then cancelled
  engine.cancel_pending({1}, EventStatus::Cancelled);
  engine.run_command("polish");              // 2: pending polish, then applied as it stands
  engine.cancel_pending({2}, EventStatus::Applied);
  OpPayload spanless;
  spanless.function = "polish";
  spanless.tier = 3;
  spanless.t3 = T3Meta{"p", "r", std::nullopt};
  engine.append_event(EventKind::Op, EventPayload{spanless}, std::nullopt, EventStatus::Pending);  // 3
  // It has a span and is pending, so its kind alone rules it out.
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 1}}, TokenRange{0, 1},
                      EventStatus::Pending);  // 4: spanned, pending, not an op
  // Seqs 5 to 49 bring the log to 50 events and so to one checkpoint.
  for (int i = 5; i < 50; ++i) {
    engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m", 0}}, std::nullopt,
                        EventStatus::Applied);
  }
  ASSERT_EQ(engine.checkpoints.size(), 1u);
  const std::vector<Event> before = engine.events;
  // Seqs 1 to 4 each miss one condition, 20 is a filler marker, 50 is one past the end and 999 far
  // beyond it. The editable event 0 is left out.
  for (std::uint64_t seq : {1u, 2u, 3u, 4u, 20u, 50u, 999u}) {
    edit_event_text(engine, seq, "new");
    edit_event_rich(engine, seq, {RichPart{"new", {}, std::nullopt, false, false}});
    EXPECT_EQ(engine.events, before) << seq;
    // A refused edit must not drop the checkpoint either.
    EXPECT_EQ(engine.checkpoints.size(), 1u) << seq;
  }
}

}  // namespace
}  // namespace quillon
