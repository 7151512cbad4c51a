/*
 * Tests the preview at two levels. Some tests run whole programs through plan_preview on an engine
 * with typed text and compare steps, outcomes and flags; others build single events by hand and
 * pass them to plan_step_of_event, which reaches payloads and statuses without needing a command
 * that produces them. The last test takes copies of the session's state before a preview and
 * compares them afterwards.
 */
#include "engine/plan_preview.h"

#include <gtest/gtest.h>

#include "core_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::kinds;

// With no lines the loop never runs, so both texts come from the same untouched copy and the flags
// keep their defaults or follow from equal texts. The base count of 7 is arbitrary, which shows
// that it is passed through and not computed.
TEST(PlanPreview, NoLines) {
  Engine engine;
  engine.push_typed_text("hello world");
  const PlanPreview preview = plan_preview(engine, 7, {});
  EXPECT_EQ(preview.program, "");
  EXPECT_EQ(preview.formed_before, engine.formed_text());
  EXPECT_EQ(preview.formed_after, preview.formed_before);
  EXPECT_TRUE(preview.steps.empty());
  EXPECT_TRUE(preview.outcomes.empty());
  EXPECT_EQ(preview.base_event_count, 7u);
  EXPECT_TRUE(preview.all_recognised);
  EXPECT_FALSE(preview.has_t3);
  EXPECT_TRUE(preview.changes_nothing);
}

// The emptied text proves that the confirmation ran, while the outcome list still holds only the
// request for it. The deletion shows up as one step, on the line that asked.
TEST(PlanPreview, ConfirmationIsGivenButNotReported) {
  Engine engine;
  engine.push_typed_text("hello world");
  const PlanPreview preview = plan_preview(engine, 0, {"delete entire session"});
  EXPECT_EQ(kinds(preview.outcomes), "confirm_required");
  EXPECT_EQ(preview.formed_after, "");
  EXPECT_FALSE(preview.changes_nothing);
  ASSERT_EQ(preview.steps.size(), 1u);
  EXPECT_EQ(preview.steps[0].function, "delete");
  EXPECT_TRUE(preview.steps[0].destructive);
  // Both ends of the range are included: the two typed words are tokens 0 and 1.
  EXPECT_EQ(preview.steps[0].span, (TokenRange{0, 1}));
}

// Each line ends differently: one applies, one waits for the language model and one is not
// recognised. The third gives an outcome but no step, so three lines yield two steps, numbered 0
// and 1.
TEST(PlanPreview, LanguageModelStepCountsAsAChange) {
  Engine engine;
  engine.push_typed_text("hello world");
  const PlanPreview preview = plan_preview(engine, 0, {"mark top", "polish", "make it sparkle"});
  EXPECT_EQ(preview.program, "mark top\npolish\nmake it sparkle");
  EXPECT_EQ(kinds(preview.outcomes), "applied t3_pending command_not_recognized");
  EXPECT_FALSE(preview.all_recognised);
  ASSERT_EQ(preview.steps.size(), 2u);
  EXPECT_EQ(preview.steps[0].function, "mark");
  EXPECT_EQ(preview.steps[0].scope_phrase, "top");
  EXPECT_EQ(preview.steps[0].line, 0u);
  EXPECT_EQ(preview.steps[1].function, "polish");
  EXPECT_EQ(preview.steps[1].tier, 3);
  EXPECT_EQ(preview.steps[1].line, 1u);
  EXPECT_TRUE(preview.has_t3);
  // The polish is still pending on the copy, so the texts are equal; has_t3 alone keeps
  // changes_nothing false.
  EXPECT_EQ(preview.formed_after, preview.formed_before);
  EXPECT_FALSE(preview.changes_nothing);
}

// Goes through the payloads that are not ops, one event at a time. A case without a function
// expects no step, and its remaining expectations are then not looked at.
TEST(PlanPreview, StepsOfEventsOtherThanOps) {
  struct Case {
    EventPayload payload;
    EventStatus status;
    std::optional<std::string> function;  // none: no step
    std::string scope_phrase;
    std::uint8_t tier;
    bool destructive;
  };
  // Wraps a variable action in the two layers an event payload needs, so that the table can name
  // the bare action.
  const auto var = [](auto action) { return EventPayload{VarAction{std::move(action)}}; };
  const auto applied = EventStatus::Applied;
  const std::vector<Case> cases = {
      {EventPayload{EventPayload::Scratch{{1}}}, applied, "scratch", "", 1, true},
      {EventPayload{EventPayload::Undo{{0}}}, applied, "undo", "", 1, false},
      {EventPayload{EventPayload::Redo{{0}}}, applied, "redo", "", 1, false},
      {var(VarAction::Bind{"intro", 0, 1}), applied, "name", "intro", 2, false},
      {var(VarAction::Rename{"intro", "opening"}), applied, "rename", "intro to opening", 2, false},
      {var(VarAction::Forget{"intro"}), applied, "forget", "intro", 2, false},
      {var(VarAction::SetValue{"greeting", "hi"}), applied, "save", "greeting", 2, false},
      {var(VarAction::AppendValue{"greeting", "hi"}), applied, "add", "greeting", 2, false},
      {var(VarAction::Open{"intro"}), applied, "begin", "intro", 2, false},
      {var(VarAction::CloseRegion{}), applied, "close", "region", 2, false},
      {var(VarAction::CloseRegion{"intro"}), applied, "close", "intro", 2, false},
      {var(VarAction::SetDerived{"total", {}, std::nullopt, "count"}), applied, "set", "total", 2, false},
      {var(VarAction::Open{"intro"}), EventStatus::Cancelled, std::nullopt, "", 0, false},
      {EventPayload{EventPayload::BlockOpen{BlockKind(BlockKind::Quote), "blk-0"}}, applied, std::nullopt, "", 0, false},
      {EventPayload{EventPayload::BlockClose{"blk-0"}}, applied, std::nullopt, "", 0, false},
      {EventPayload{FlowUpdate{}}, applied, std::nullopt, "", 0, false},
      {EventPayload{EventPayload::Confirm{0}}, applied, std::nullopt, "", 0, false},
  };
  // Needed only for its registry argument; none of these payloads leads to a lookup.
  const Engine engine;
  for (const Case& c : cases) {
    Event event;
    // Keeps the event consistent and names it in failure messages; the step itself is chosen from
    // the payload and status, not from the kind.
    event.kind = kind_of(c.payload);
    event.payload = c.payload;
    event.status = c.status;
    const auto steps = plan_step_of_event(std::span<const Event>(&event, 1), engine.registry);
    if (!c.function) {
      EXPECT_TRUE(steps.empty()) << event_kind_name(event.kind);
      continue;
    }
    ASSERT_EQ(steps.size(), 1u) << *c.function;
    EXPECT_EQ(steps[0].function, *c.function);
    EXPECT_EQ(steps[0].scope_phrase, c.scope_phrase) << *c.function;
    EXPECT_EQ(steps[0].tier, c.tier) << *c.function;
    EXPECT_EQ(steps[0].destructive, c.destructive) << *c.function;
    EXPECT_TRUE(steps[0].args.empty());
  }
}

// The status is left at its default, so the test also relies on a fresh event not being cancelled.
TEST(PlanPreview, OpStepCarriesInstructionTextOnly) {
  const Engine engine;
  OpPayload op;
  op.function = "rewrite";
  op.tier = 3;
  op.scope_phrase = "last paragraph";
  op.args = {{"instruction", ArgValue{ArgValue::Phrase{"shorter"}}}};
  Event event;
  event.payload = EventPayload{op};
  event.span = TokenRange{2, 5};
  auto steps = plan_step_of_event(std::span<const Event>(&event, 1), engine.registry);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].instruction, std::optional<std::string>("shorter"));
  EXPECT_EQ(steps[0].args, op.args);
  EXPECT_EQ(steps[0].scope_phrase, "last paragraph");
  EXPECT_EQ(steps[0].span, (TokenRange{2, 5}));

  // Swaps the argument inside the same event. An integer has no text, so the instruction must come
  // back empty although the argument is still there.
  std::get<OpPayload>(event.payload.value).args = {{"instruction", ArgValue{ArgValue::Int{3}}}};
  steps = plan_step_of_event(std::span<const Event>(&event, 1), engine.registry);
  EXPECT_EQ(steps[0].instruction, std::nullopt);
}

// The program mixes a chained command, a deletion that asks for confirmation, and an undo, so a
// clone that shared state with the session would show up in one of the comparisons.
TEST(PlanPreview, SessionEngineUnchanged) {
  Engine engine;
  engine.push_typed_text("first words here");
  engine.run_command("mark start");
  engine.push_typed_text("more words");
  // Plain `auto` makes copies here; references would compare the engine with itself afterwards and
  // always match.
  const auto tokens = engine.tokens;
  const auto events = engine.events;
  const std::string text = engine.formed_text();
  // make_tuple stores values, not references, so these stay as they were before the preview.
  const auto counters = std::make_tuple(engine.chain_counter, engine.utterance_counter, engine.clock_ms,
                                        engine.preview_counter, engine.pending_confirm, engine.open_flow_frames().size());

  const PlanPreview preview =
      plan_preview(engine, engine.events.size(), {"trim fillers then polish", "delete entire session", "open digits", "undo"});
  EXPECT_TRUE(preview.all_recognised);
  EXPECT_GE(preview.steps.size(), 3u);

  EXPECT_EQ(engine.tokens, tokens);
  EXPECT_EQ(engine.events, events);
  EXPECT_EQ(engine.formed_text(), text);
  EXPECT_EQ(std::make_tuple(engine.chain_counter, engine.utterance_counter, engine.clock_ms, engine.preview_counter,
                            engine.pending_confirm, engine.open_flow_frames().size()),
            counters);
  // Four lines make the preview set a plan id on its copy; the session must not receive it.
  EXPECT_FALSE(engine.plan_id);
}

}  // namespace
}  // namespace quillon
