/*
 * Drives an Engine through spoken commands and checks both the outcomes it returns and the folded
 * document that results. Most steps go through the command parser; a few hand the engine a
 * statement or an event directly, to reach states that commands alone would not give. Each test
 * starts with an empty engine, so event numbers count from 0 and can be written out in the
 * expectations. Steps within a test build on each other, and adding or moving one can shift those
 * numbers.
 */
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "core_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::kinds;

// Comparing with the whole one-element vector also proves that a refused command reports nothing
// besides the error.
std::vector<Outcome> block_error(quillon::BlockError error) { return {Outcome{Outcome::BlockError{std::move(error)}}}; }

TEST(Blocks, OpeningRules) {
  Engine engine;
  EXPECT_EQ(engine.run_command("open quote"), (std::vector<Outcome>{Outcome{Outcome::Applied{{0}}}}));
  EXPECT_EQ(std::get<EventPayload::BlockOpen>(engine.events[0].payload.value).id, "blk-0");
  EXPECT_EQ(kinds(engine.run_command("open list")), "applied");
  // Quote and list already fill the two structural levels. Bold passes next because inline marks
  // do not count.
  EXPECT_EQ(engine.run_command("open numbered"), block_error({BlockError::DepthExceeded{}}));
  EXPECT_EQ(kinds(engine.run_command("open bold")), "applied");
  EXPECT_EQ(engine.run_command("open bold"), block_error({BlockError::AlreadyOpen{BlockKind(BlockKind::Bold)}}));
  EXPECT_EQ(engine.run_command("open code"), block_error({BlockError::VerbatimMustBeTopLevel{}}));

  Engine headings;
  headings.run_command("open heading");
  EXPECT_EQ(headings.run_command("open heading"), block_error({BlockError::AlreadyOpen{BlockKind::heading(1)}}));
  // The open heading was event 0 and the refused repeat used no number, so the close is 1 and the
  // new open is 2.
  EXPECT_EQ(headings.run_command("open subheading"), (std::vector<Outcome>{Outcome{Outcome::Applied{{1, 2}}}}));
  ASSERT_EQ(headings.folded()->open_blocks.size(), 1u);
  EXPECT_EQ(headings.folded()->open_blocks[0].kind, BlockKind::heading(2));
}

TEST(Blocks, ClosingRules) {
  Engine engine;
  EXPECT_EQ(engine.run_command("close all"), block_error({BlockError::NoOpenBlock{}}));
  engine.run_command("open verbatim");
  // Inside verbatim the parser takes only "close verbatim" as a command; the engine refuses the rest too.
  EXPECT_EQ(kinds(engine.run_command("close")), "command_not_recognized");
  // A statement passed to execute skips the parser, which shows that the engine's own check
  // refuses the close.
  EXPECT_EQ(engine.execute(Statement{BlockCommand{BlockCommand::Close{false}}}),
            block_error({BlockError::VerbatimNeedsNamedClose{}}));
  EXPECT_EQ(engine.execute(Statement{BlockCommand{BlockCommand::Close{true}}}),
            block_error({BlockError::VerbatimNeedsNamedClose{}}));
  // The open verbatim block does not satisfy a close for code: the kind must match.
  EXPECT_EQ(engine.execute(Statement{BlockCommand{BlockCommand::CloseCode{}}}), block_error({BlockError::CodeNotOpen{}}));
  EXPECT_EQ(kinds(engine.run_command("close verbatim")), "applied");
  EXPECT_EQ(engine.run_command("close verbatim"), block_error({BlockError::VerbatimNotOpen{}}));

  engine.run_command("open quote");
  engine.run_command("open bold");
  EXPECT_EQ(kinds(engine.run_command("close")), "applied");  // the innermost
  ASSERT_EQ(engine.folded()->open_blocks.size(), 1u);
  EXPECT_EQ(engine.folded()->open_blocks[0].kind, BlockKind(BlockKind::Quote));
}

TEST(Blocks, BlockScopedFlowModes) {
  Engine engine;
  engine.push_typed_text("before");
  EXPECT_EQ(kinds(engine.run_command("open literal")), "applied flow_changed");
  EXPECT_TRUE(engine.folded()->flow.literal);
  EXPECT_EQ(kinds(engine.run_command("close")), "applied flow_changed");
  // The update restores only literal, to false, and leaves breaks and numbers empty. The 0 names
  // the event that opened the frame; the text typed earlier did not take that number.
  EXPECT_EQ(std::get<FlowUpdate>(engine.events.back().payload.value),
            (FlowUpdate{std::nullopt, false, std::nullopt, FlowFrameMark{FlowFrameMark::Close{0}}}));
  EXPECT_TRUE(engine.open_flow_frames().empty());

  // A frame is popped before a still-open quote is closed.
  engine.run_command("open digits");
  engine.run_command("open quote");
  // The quote was opened after the digits frame, yet the frame goes first. The second close then
  // finds no frame and ends the quote.
  EXPECT_EQ(kinds(engine.run_command("close")), "applied flow_changed");
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Spoken);
  EXPECT_EQ(engine.folded()->open_blocks.size(), 1u);
  EXPECT_EQ(kinds(engine.run_command("close")), "applied");
  EXPECT_TRUE(engine.folded()->open_blocks.empty());

  // Close all pops every frame and closes every block; verbatim refuses it and pops nothing.
  engine.run_command("open manual");
  engine.run_command("open quote");
  engine.run_command("open digits");
  EXPECT_EQ(kinds(engine.run_command("close all")), "applied flow_changed");
  EXPECT_TRUE(engine.open_flow_frames().empty());
  // Equal to a default FlowState, so both the manual and the digits frame gave back the mode they
  // had replaced.
  EXPECT_EQ(engine.folded()->flow, FlowState{});
  EXPECT_TRUE(engine.folded()->open_blocks.empty());
}

TEST(Blocks, FlowFramesFollowUndoAndRedoOfTheirEvents) {
  // An undone open leaves no frame: the close finds nothing and keeps a mode set later.
  Engine undone_open;
  undone_open.run_command("open literal");
  undone_open.run_command("undo");
  undone_open.run_command("literal mode");
  // No frame and no block is left, hence this error. The "literal mode" function opens no frame,
  // so its setting survives the failed close.
  EXPECT_EQ(undone_open.run_command("close"), block_error({BlockError::NoOpenBlock{}}));
  EXPECT_TRUE(undone_open.folded()->flow.literal);

  // An undone close reopens its frame; a redone open brings its frame back.
  Engine engine;
  engine.run_command("open digits");
  engine.run_command("close");
  engine.run_command("undo");
  // Undoing the close brings digits back, and the next close must find the frame open again and
  // restore spoken numbers a second time.
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Digits);
  EXPECT_EQ(kinds(engine.run_command("close")), "applied flow_changed");
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Spoken);

  engine.run_command("open manual");
  engine.run_command("undo");
  EXPECT_TRUE(engine.open_flow_frames().empty());
  engine.run_command("redo");
  // The count goes from none after the undo to one after the redo, so frames follow which events
  // are in force and not merely which were appended.
  EXPECT_EQ(engine.open_flow_frames().size(), 1u);
  EXPECT_EQ(kinds(engine.run_command("close all")), "applied flow_changed");
  EXPECT_EQ(engine.folded()->flow, FlowState{});
}

// The bold block and the "intro" region both end before a word arrives, so neither may reach
// forward to words dictated afterwards.
TEST(Blocks, ClosedBeforeAnyWordCoversNothing) {
  Engine engine;
  engine.run_command("open bold");
  engine.run_command("close");
  engine.run_command("begin intro");
  engine.run_command("close region");
  engine.ingest_words({{"x", 0}, {"y", 120}});
  for (const DocRun& run : engine.folded()->runs) EXPECT_TRUE(run.marks.empty()) << run.text;
  // The region exists but holds no words, so using it as a target gives a resolve error and not an
  // unknown name.
  EXPECT_EQ(engine.run_command("bold intro"),
            (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}}));
  EXPECT_EQ(engine.run_command("move intro to end"),
            (std::vector<Outcome>{Outcome{ResolveError{ResolveError::NothingToActOn{}}}}));

  // A block opened and closed between words already ended before its start; it still does.
  engine.run_command("open italic");
  engine.run_command("close");
  engine.ingest_words({{"z", 0}});
  // The last run is the new word "z", which must not pick up the italic closed just before it.
  EXPECT_TRUE(engine.folded()->runs.back().marks.empty());
}

TEST(Blocks, FlowFunctionsAndRegions) {
  Engine engine;
  // The order is the reverse of "open digits": a flow function reports the change before its
  // applied event is listed.
  EXPECT_EQ(kinds(engine.run_command("digits")), "flow_changed applied");
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Digits);
  // The phrase with "brakes" still reaches the spoken_breaks function.
  EXPECT_EQ(kinds(engine.run_command("spoken brakes")), "flow_changed applied");
  EXPECT_EQ(engine.folded()->flow.breaks, BreakMode::Spoken);
  EXPECT_TRUE(engine.open_flow_frames().empty());

  EXPECT_EQ(kinds(engine.run_command("close region")), "no_open_region");
  // Opened through raw events around typed text, so "outer" starts before the words and "inner"
  // after them.
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::Open{"outer"}}}, std::nullopt, EventStatus::Applied);
  engine.push_typed_text("words");
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::Open{"inner"}}}, std::nullopt, EventStatus::Applied);
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"spot", 0}}, std::nullopt, EventStatus::Applied);
  // "spot" is a known variable but a marker, not a region, so it gets a different answer from the
  // unknown name below.
  EXPECT_EQ(engine.run_command("close spot"), (std::vector<Outcome>{Outcome{Outcome::VariableNotOpen{"spot"}}}));
  EXPECT_EQ(engine.run_command("close nothing"), (std::vector<Outcome>{Outcome{Outcome::UnknownVariable{"nothing"}}}));
  const auto closed = engine.run_command("close region");
  // "inner" has the greater start and is picked. "outer" is still open but starts earlier, so it
  // is not listed.
  EXPECT_EQ(closed.back(), (Outcome{Outcome::RegionClosed{"inner", {}}}));
  const auto outer = engine.run_command("close outer");
  // The list is empty because "inner" was closed before.
  EXPECT_EQ(outer.back(), (Outcome{Outcome::RegionClosed{"outer", {}}}));
}

}  // namespace
}  // namespace quillon
