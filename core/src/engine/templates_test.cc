/*
 * Exercises saving, starting and stepping through templates against a real Engine. Small helpers
 * write region events straight into the engine, build slots and calls, and turn the event log into
 * one line of text, so that an expectation can show a whole sequence at once. The run tests fill
 * engine.templates by hand, call template_apply to open the first slot, then template_next for the
 * later ones and for the end. They take an event's seq to equal its index in engine.events, which
 * holds because each test starts from a fresh Engine.
 */
#include "engine/templates.h"

#include <gtest/gtest.h>

#include "core_testing/test_support.h"

namespace quillon {
namespace {

using testing_support::kinds;

// Appends the event directly, past the name check and warnings a spoken command goes through, so a
// test controls exactly which events the log holds.
void open_region(Engine& engine, const std::string& name) {
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::Open{name}}}, std::nullopt,
                      EventStatus::Applied);
}

void close_region(Engine& engine, const std::string& name) {
  engine.append_event(EventKind::Variable, EventPayload{VarAction{VarAction::CloseRegion{name}}}, std::nullopt,
                      EventStatus::Applied);
}

// The defaults describe a slot that opens its region and nothing else. Level 2 is also the level
// save_template writes, so slot("intro", "auto") compares equal to a saved slot.
TemplateSlot slot(std::string name, std::string heading = "none", std::optional<std::string> block = std::nullopt,
                  std::optional<FlowUpdate> flow = std::nullopt, std::uint8_t level = 2) {
  TemplateSlot s;
  s.name = std::move(name);
  s.heading = std::move(heading);
  s.block = std::move(block);
  s.flow = flow;
  s.level = level;
  return s;
}

Call template_call(std::string name) { return Call{"template", {{"name", ArgValue{ArgValue::Phrase{std::move(name)}}}}}; }

// "open heading2 | close | begin intro": the events from `from` on, one short word each.
std::string describe_events(const Engine& engine, std::size_t from = 0) {
  // To see only what one call appended, take events.size() before the call and pass it as `from`.
  std::string out;
  for (std::size_t i = from; i < engine.events.size(); ++i) {
    const auto& value = engine.events[i].payload.value;
    // A payload or variable action not covered below stays "?", so an unexpected event breaks the
    // comparison instead of dropping out of the text.
    std::string text = "?";
    if (const auto* open = std::get_if<EventPayload::BlockOpen>(&value)) {
      // Indexed by block.number(), so the order here must follow that numbering. A heading also
      // gets its level, as in "open heading2".
      static const char* const kNames[] = {"quote", "list", "verbatim", "numbered", "check", "code", "heading"};
      text = "open " + std::string(kNames[open->block.number()]) +
             (open->block.kind == BlockKind::Heading ? std::to_string(open->block.level) : "");
    } else if (std::holds_alternative<EventPayload::BlockClose>(value)) {
      text = "close";
    } else if (std::holds_alternative<FlowUpdate>(value)) {
      text = "flow";
    } else if (const auto* action = std::get_if<VarAction>(&value)) {
      if (const auto* o = std::get_if<VarAction::Open>(&action->value)) text = "begin " + o->name;
      if (const auto* c = std::get_if<VarAction::CloseRegion>(&action->value)) text = "end " + c->name.value_or("");
    }
    out += (out.empty() ? "" : " | ") + text;
  }
  return out;
}

// Looks in the folded document, not in the event log. A missing name and a variable that is not a
// region both give false, so a false result alone does not prove that a region was closed.
bool region_open(const Engine& engine, const std::string& name) {
  const auto doc = engine.folded();
  const auto it = doc->variables.find(name);
  if (it == doc->variables.end()) return false;
  const auto* region = std::get_if<VarEntry::Region>(&it->second.value);
  return region != nullptr && !region->closed;
}

// "notes" and "details" both start after the tenth word, so the name decides between them. "intro"
// starts later and comes last, although it would sort between them by name; it is closed and still
// becomes a slot.
TEST(TemplateSave, SlotsFollowRegionStartsThenNames) {
  Engine engine;
  engine.push_typed_text("one two three four five six seven eight nine ten");
  open_region(engine, "notes");
  open_region(engine, "details");
  // A marker is a variable with a position but no region, so it must not show up among the slots.
  engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"spot", 3}}, std::nullopt,
                      EventStatus::Applied);
  for (int i = 0; i < 30; ++i) engine.push_typed_text("word");
  open_region(engine, "intro");
  close_region(engine, "intro");
  const std::size_t events_before = engine.events.size();

  // The stored key is the normalised name: lower case, with the double space reduced to one.
  EXPECT_EQ(save_template(engine, "Weekly  Report"),
            (std::vector<Outcome>{Outcome{Outcome::TemplateSaveRequested{"weekly report", {"details", "notes", "intro"}}}}));
  EXPECT_EQ(engine.templates.at("weekly report"),
            (std::vector<TemplateSlot>{slot("details", "auto"), slot("notes", "auto"), slot("intro", "auto")}));
  EXPECT_EQ(engine.events.size(), events_before);
}

TEST(TemplateSave, Refusals) {
  Engine engine;
  EXPECT_EQ(save_template(engine, "letter"), (std::vector<Outcome>{Outcome{Outcome::TemplateEmpty{}}}));
  // With a region present the document can no longer be the cause of a refusal, so the next two
  // calls can fail only on their names.
  open_region(engine, "intro");
  EXPECT_EQ(kinds(save_template(engine, "then")), "variable_name_invalid");
  EXPECT_EQ(kinds(save_template(engine, "  ")), "variable_name_invalid");
  EXPECT_TRUE(engine.templates.empty());
}

TEST(TemplateHeading, NoneAutoOrText) {
  struct Case {
    std::string heading, name;
    std::optional<std::string> expected;
  };
  // The keywords match by exact case, so "Auto" is ordinary heading text. Given text keeps its
  // double space, while "auto" rebuilds the name word by word with single spaces; "éclair" checks
  // a first letter outside ASCII.
  for (const Case& c : std::vector<Case>{{"none", "intro", std::nullopt},
                                         {"", "intro", std::nullopt},
                                         {"auto", "next  steps", "Next Steps"},
                                         {"auto", "éclair list", "Éclair List"},
                                         {"Auto", "intro", "Auto"},
                                         {"Dear  Sir", "intro", "Dear  Sir"}}) {
    EXPECT_EQ(parse_none_auto_spec(slot(c.name, c.heading)), c.expected) << c.heading;
  }
}

// Pins the order heading, block, flow, region. A level out of range is pulled to the nearest end,
// 0 to 1 and 9 to 3, and a block name that is not known, here "table", opens nothing without
// failing. The token count covers the heading words alone.
TEST(TemplateSlotOpen, EventsPerSlotShape) {
  struct Case {
    TemplateSlot slot;
    std::string events;
    std::size_t tokens;
  };
  // Sets the numbers facet only; an empty facet means no change.
  const FlowUpdate digits{std::nullopt, std::nullopt, NumberMode::Digits};
  for (const Case& c : std::vector<Case>{
           {slot("x"), "begin x", 0},
           {slot("x", ""), "begin x", 0},
           {slot("x", "   "), "begin x", 0},
           {slot("x", "Dear Sir", std::nullopt, std::nullopt, 0), "open heading1 | close | begin x", 2},
           {slot("x", "auto", std::nullopt, std::nullopt, 9), "open heading3 | close | begin x", 1},
           {slot("x", "none", "table"), "begin x", 0},
           {slot("x", "none", "check"), "open check | begin x", 0},
           {slot("x", "auto", "code", digits), "open heading2 | close | open code | flow | begin x", 1},
       }) {
    Engine engine;
    const std::uint64_t seq = open_template_slot(engine, c.slot);
    EXPECT_EQ(describe_events(engine), c.events) << c.events;
    // The region open must be the last event of a slot, because its seq is the one handed back.
    EXPECT_EQ(seq, engine.events.size() - 1);
    EXPECT_EQ(engine.tokens.size(), c.tokens) << c.events;
    // Opening a slot on its own does not start a run; that is left to template_apply.
    EXPECT_FALSE(engine.active_template);
  }
}

TEST(TemplateStart, HeadingWordsThenTheRegion) {
  Engine engine;
  engine.templates["letter"] = {slot("next steps", "auto"), slot("body")};
  engine.push_typed_text("hello");
  // Both values are read before the start, because adding the heading words moves the clock and
  // the utterance counter.
  const std::uint64_t clock = engine.clock_ms;
  const std::uint64_t utterance = engine.utterance_counter;

  auto started = template_apply(engine, template_call("Letter"));
  ASSERT_TRUE(started.ok());
  // The heading open is event 0, its close event 1 and the region open event 2. The typed "hello"
  // added a token but no event.
  EXPECT_EQ(started->seq, std::optional<std::uint64_t>(2));
  EXPECT_EQ(started->outcomes,
            (std::vector<Outcome>{Outcome{Outcome::TemplateStarted{"letter", {"next steps", "body"}, "next steps"}}}));
  EXPECT_EQ(describe_events(engine), "open heading2 | close | begin next steps");
  // The block id is made from the seq of the event that opens it, and the close refers back to the
  // same id.
  EXPECT_EQ(std::get<EventPayload::BlockOpen>(engine.events[0].payload.value).id, "blk-0");
  EXPECT_EQ(std::get<EventPayload::BlockClose>(engine.events[1].payload.value).block_id, "blk-0");

  ASSERT_EQ(engine.tokens.size(), 3u);
  const Token& next = engine.tokens[1];
  const Token& steps = engine.tokens[2];
  EXPECT_EQ(next.text, "Next");
  EXPECT_EQ(steps.text, "Steps");
  // The first heading word starts 500 ms beyond the paragraph gap, so the pause before it is
  // longer than the one that separates paragraphs. The second follows 120 ms after the first ends.
  EXPECT_EQ(next.t_start_ms, clock + engine.pause_rules.paragraph_gap_ms + 500);
  EXPECT_EQ(steps.t_start_ms, next.t_end_ms + 120);
  EXPECT_EQ(steps.t_end_ms, steps.t_start_ms + 300);
  // The clock must end up at the end of the last heading word, so that what is spoken next does
  // not overlap it.
  EXPECT_EQ(engine.clock_ms, steps.t_end_ms);
  EXPECT_EQ(next.utterance_id, utterance);
  EXPECT_EQ(steps.utterance_id, utterance);
  // All heading words count as one utterance: they share the old counter value, and it goes up
  // once, not once per word.
  EXPECT_EQ(engine.utterance_counter, utterance + 1);
  EXPECT_TRUE(region_open(engine, "next steps"));
  // The index is already 1 while the first slot is open, so it is one ahead of that slot's place
  // in the list.
  EXPECT_EQ(engine.active_template->index, 1u);

  auto unknown = template_apply(engine, template_call("memo"));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), (Outcome{Outcome::UnknownTemplate{"memo"}}));
}

TEST(TemplateNext, ClosesWhatEachSlotOpenedThenIsDone) {
  Engine engine;
  engine.templates["t"] = {slot("code part", "none", "code"), slot("list part", "none", "list"), slot("last")};
  ASSERT_TRUE(template_apply(engine, template_call("t")).ok());
  EXPECT_EQ(describe_events(engine), "open code | begin code part");

  auto second = template_next(engine);
  ASSERT_TRUE(second.ok());
  // Positions in the outcome count from one: this is slot 2 of 3.
  EXPECT_EQ(second->outcomes, (std::vector<Outcome>{Outcome{Outcome::TemplateNext{"list part", 2, 3}}}));
  // Events 0 and 1 opened the first slot, 2 and 3 close its region and block, 4 opens the list and
  // 5 the new region.
  EXPECT_EQ(second->seq, std::optional<std::uint64_t>(5));
  EXPECT_EQ(describe_events(engine, 2), "end code part | close | open list | begin list part");
  EXPECT_EQ(std::get<EventPayload::BlockOpen>(engine.events[4].payload.value).id, "blk-4");

  // The user closed the list already: the next slot leaves it alone.
  EXPECT_EQ(kinds(engine.run_command("close")), "applied");
  // Read after the user's own close, so that event stays out of the range described below.
  const std::size_t before_third = engine.events.size();
  auto third = template_next(engine);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->outcomes, (std::vector<Outcome>{Outcome{Outcome::TemplateNext{"last", 3, 3}}}));
  EXPECT_EQ(describe_events(engine, before_third), "end list part | begin last");

  const std::size_t before_done = engine.events.size();
  auto done = template_next(engine);
  ASSERT_TRUE(done.ok());
  // The last step does append an event, "end last", but opens no region, so there is no seq to
  // report.
  EXPECT_EQ(done->seq, std::nullopt);
  EXPECT_EQ(done->outcomes, (std::vector<Outcome>{Outcome{Outcome::TemplateDone{"t"}}}));
  EXPECT_EQ(describe_events(engine, before_done), "end last");
  EXPECT_FALSE(engine.active_template);
  EXPECT_TRUE(engine.folded()->open_blocks.empty());
  for (const char* name : {"code part", "list part", "last"}) EXPECT_FALSE(region_open(engine, name)) << name;

  // The finished run was cleared, so one more step is an error and not a second template_done.
  auto after = template_next(engine);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error(), (Outcome{Outcome::NoActiveTemplate{}}));
}

TEST(TemplateNext, RestoresOnlyTheFacetsTheSlotSet) {
  Engine engine;
  engine.templates["t"] = {slot("figures", "none", std::nullopt, FlowUpdate{std::nullopt, std::nullopt, NumberMode::Digits}),
                           slot("prose")};
  ASSERT_TRUE(template_apply(engine, template_call("t")).ok());
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Digits);
  // Only the facet the slot sets is remembered, with the value it had before the slot began.
  EXPECT_EQ(engine.active_template->saved_flow, (FlowUpdate{std::nullopt, std::nullopt, NumberMode::Spoken}));
  // The user changes another facet while the slot is open; closing the slot must not undo that.
  EXPECT_EQ(kinds(engine.run_command("spoken breaks")), "flow_changed applied");

  const std::size_t before = engine.events.size();
  ASSERT_TRUE(template_next(engine).ok());
  EXPECT_EQ(describe_events(engine, before), "end figures | flow | begin prose");
  // The restoring event names numbers alone. If it carried the whole earlier flow, the breaks
  // setting would be lost as well.
  EXPECT_EQ(std::get<FlowUpdate>(engine.events[before + 1].payload.value),
            (FlowUpdate{std::nullopt, std::nullopt, NumberMode::Spoken}));
  EXPECT_EQ(engine.folded()->flow.numbers, NumberMode::Spoken);
  EXPECT_EQ(engine.folded()->flow.breaks, BreakMode::Spoken);
  // "prose" sets no flow, so the record of the slot before it must not linger and be restored a
  // second time.
  EXPECT_EQ(engine.active_template->saved_flow, std::nullopt);
}

// Replacing a run drops its record, so later steps know only the second template. The region and
// numbered block of the first stay open even after the second is done.
TEST(TemplateStart, ANewRunLeavesTheOldOneOpen) {
  Engine engine;
  engine.templates["first"] = {slot("one", "none", "numbered")};
  engine.templates["second"] = {slot("two")};
  ASSERT_TRUE(template_apply(engine, template_call("first")).ok());
  engine.push_typed_text("item");  // closing a region also closes those starting at or after it
  ASSERT_TRUE(template_apply(engine, template_call("second")).ok());
  EXPECT_EQ(engine.active_template->name, "second");

  auto done = template_next(engine);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(done->outcomes, (std::vector<Outcome>{Outcome{Outcome::TemplateDone{"second"}}}));
  EXPECT_FALSE(region_open(engine, "two"));
  EXPECT_TRUE(region_open(engine, "one"));
  ASSERT_EQ(engine.folded()->open_blocks.size(), 1u);
  EXPECT_EQ(engine.folded()->open_blocks[0].kind, BlockKind(BlockKind::Numbered));
}

TEST(TemplateStart, EmptySlotListStartsNothing) {
  Engine engine;
  engine.templates["first"] = {slot("one")};
  engine.templates["blank"] = {};
  ASSERT_TRUE(template_apply(engine, template_call("first")).ok());
  // Full copies of the log and the run, so the comparison at the end catches a change anywhere in
  // them.
  const auto events = engine.events;
  const auto run = engine.active_template;

  auto blank = template_apply(engine, template_call("blank"));
  // A template without slots is a successful call with a template_empty outcome, not an error as
  // for an unknown name.
  ASSERT_TRUE(blank.ok());
  EXPECT_EQ(blank->seq, std::nullopt);
  EXPECT_EQ(blank->outcomes, (std::vector<Outcome>{Outcome{Outcome::TemplateEmpty{}}}));
  EXPECT_EQ(engine.events, events);
  EXPECT_EQ(engine.active_template, run);
}

}  // namespace
}  // namespace quillon
