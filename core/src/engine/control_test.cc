#include <gtest/gtest.h>

#include "engine/engine.h"
#include "core_testing/test_support.h"
#include "fold/undo_groups.h"

namespace quillon {
namespace {

using testing_support::kinds;

TEST(UndoGroups, ChainsGroupAndNewContentEmptiesRedo) {
  Engine engine;
  engine.push_typed_text("a b c");
  engine.run_command("trim fillers then capitalize then delete last sentence");
  engine.run_command("mark m");
  EXPECT_EQ(fold_index_events(engine.events).undo, (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}, {3}}));
  engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{{1}}}, std::nullopt, EventStatus::Applied);
  auto stacks = fold_index_events(engine.events);
  EXPECT_EQ(stacks.undo, (std::vector<std::vector<std::uint64_t>>{{3}}));
  EXPECT_EQ(stacks.redo, (std::vector<std::vector<std::uint64_t>>{{0, 1, 2}}));
  engine.run_command("mark n");
  EXPECT_TRUE(fold_index_events(engine.events).redo.empty());
  // Failed, cancelled and pending events are in no group.
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"x", 0}}, std::nullopt, EventStatus::Failed);
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"y", 0}}, std::nullopt, EventStatus::Pending);
  EXPECT_EQ(fold_index_events(engine.events).undo.back(), (std::vector<std::uint64_t>{5}));
}

TEST(ControlStatements, UndoRedoAndScratch) {
  Engine engine;
  engine.push_typed_text("one");
  engine.push_typed_text("two");
  engine.push_typed_text("three");
  for (const char* word : {"bold", "italic", "strike"}) engine.run_command(std::string(word) + " last sentence");

  // Three undos, then three redos: the units come back oldest first.
  EXPECT_EQ(engine.run_command("undo"), (std::vector<Outcome>{Outcome{Outcome::Undone{{2}}}}));
  EXPECT_EQ(engine.run_command("undo"), (std::vector<Outcome>{Outcome{Outcome::Undone{{1}}}}));
  EXPECT_EQ(engine.run_command("undo"), (std::vector<Outcome>{Outcome{Outcome::Undone{{0}}}}));
  EXPECT_EQ(kinds(engine.run_command("undo")), "nothing_to_undo");
  engine.push_typed_text("four");  // words are no events: the redo stack stays
  EXPECT_EQ(engine.run_command("redo"), (std::vector<Outcome>{Outcome{Outcome::Redone{{0}}}}));
  EXPECT_EQ(engine.run_command("redo"), (std::vector<Outcome>{Outcome{Outcome::Redone{{1}}}}));
  engine.run_command("mark spot");  // any new event empties the redo stack
  EXPECT_EQ(kinds(engine.run_command("redo")), "nothing_to_redo");

  // A count larger than the units undoes them all in one event.
  EXPECT_EQ(engine.run_command("undo twenty"), (std::vector<Outcome>{Outcome{Outcome::Undone{{0, 1, 8}}}}));

  // Scratch the last two utterances of the document (ids 1 and 2 are "two" and "three"... and "four").
  EXPECT_EQ(engine.run_command("scratch twice"), (std::vector<Outcome>{Outcome{Outcome::Scratched{{2, 3}}}}));
  EXPECT_EQ(engine.formed_text(), "one\n\ntwo");
  Engine empty;
  EXPECT_EQ(kinds(empty.run_command("scratch")), "nothing_to_scratch");
}

TEST(ControlStatements, ScratchDropsRepeatedUtterances) {
  Engine engine;
  engine.push_token("a", 0, 300, 6);
  engine.push_token("b", 400, 700, 7);
  engine.push_token("c", 800, 1100, 7);
  engine.push_token("d", 1200, 1500, 8);
  EXPECT_EQ(engine.run_command("scratch 2"), (std::vector<Outcome>{Outcome{Outcome::Scratched{{7, 8}}}}));
}

TEST(ControlStatements, LanguageModelStepsAndConfirmation) {
  Engine engine;
  engine.push_typed_text("Some um words.");
  // Undo of a chain undoes the trim and cancels its still-pending polish together.
  EXPECT_EQ(kinds(engine.run_command("trim fillers then polish")), "t3_pending applied");
  EXPECT_EQ(engine.run_command("undo"),
            (std::vector<Outcome>{Outcome{Outcome::Undone{{0}}}, Outcome{Outcome::PendingCancelled{{1}}}}));
  EXPECT_EQ(engine.events[1].status, EventStatus::Cancelled);

  // A pending step alone is cancelled by undo.
  engine.run_command("polish");
  EXPECT_EQ(engine.run_command("undo"), (std::vector<Outcome>{Outcome{Outcome::PendingCancelled{{3}}}}));

  // A confirmation is abandoned by any other statement, answered by confirm and cancel.
  EXPECT_EQ(kinds(engine.run_command("delete entire session")), "confirm_required");
  const auto abandoned = engine.run_command("mark x");
  EXPECT_EQ(abandoned.front(), Outcome{Outcome::PendingCancelled{{4}}});
  EXPECT_EQ(engine.events[4].status, EventStatus::Cancelled);

  EXPECT_EQ(kinds(engine.run_command("redact words then polish entire session")), "confirm_required");
  EXPECT_EQ(engine.pending_confirm, (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(engine.run_command("confirm"), (std::vector<Outcome>{Outcome{Outcome::Confirmed{{6, 7}}}}));
  EXPECT_EQ(engine.events[6].status, EventStatus::Applied);
  EXPECT_EQ(engine.events[7].status, EventStatus::Pending);  // the application runs it now
  EXPECT_EQ(engine.pending_t3_seqs(), (std::vector<std::uint64_t>{7}));
  EXPECT_EQ(std::get<EventPayload::Confirm>(engine.events[8].payload.value).target_event_seq, 6u);
  EXPECT_EQ(kinds(engine.run_command("confirm")), "no_pending_confirm");

  EXPECT_EQ(kinds(engine.run_command("delete entire session")), "confirm_required");
  EXPECT_EQ(engine.run_command("cancel"), (std::vector<Outcome>{Outcome{Outcome::PendingCancelled{{9}}}}));
  EXPECT_EQ(engine.run_command("cancel"), (std::vector<Outcome>{Outcome{Outcome::PendingCancelled{{7}}}}));
  const std::size_t events = engine.events.size();
  EXPECT_EQ(kinds(engine.run_command("cancel")), "command_cancelled");
  EXPECT_EQ(engine.events.size(), events);
}

}  // namespace
}  // namespace quillon
