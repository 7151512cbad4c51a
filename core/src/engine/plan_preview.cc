/*
 * Runs the program lines in order on one clone and turns the events each line appends into steps.
 * plan_preview notes the log size before a line, runs it, and hands the new tail of the log to
 * plan_step_of_event, which asks step_of about each event and drops those that give nothing. The
 * clone lives through the whole loop, so a later line works on what the earlier ones left behind.
 */
#include "engine/plan_preview.h"

#include <algorithm>
#include <utility>

#include "util/overloaded.h"

namespace quillon {
namespace {

PlanStep fixed_step(const Event& event, std::string function, std::string scope_phrase, std::uint8_t tier,
                    bool destructive = false) {
  PlanStep step;
  step.span = event.span;
  step.function = std::move(function);
  step.scope_phrase = std::move(scope_phrase);
  step.tier = tier;
  step.destructive = destructive;
  return step;
}

PlanStep op_step(const Event& event, const OpPayload& op, const Registry& registry) {
  PlanStep step = fixed_step(event, op.function, op.scope_phrase, op.tier);
  const FunctionSpec* spec = registry.lookup(op.function);
  // The flag comes from the registry, not from the event; a function the registry does not know
  // counts as not destructive.
  step.destructive = spec != nullptr && spec->destructive;
  if (const auto it = op.args.find("instruction"); it != op.args.end()) {
    // The generic handler reads `text`, so each argument kind other than Int must have that member
    // or this stops compiling. Phrase "shorter" gives "shorter"; Int 3 leaves the instruction
    // unset.
    std::visit(Overloaded{[](const ArgValue::Int&) {}, [&](const auto& text) { step.instruction = text.text; }},
               it->second.value);
  }
  step.args = op.args;
  return step;
}

PlanStep variable_step(const Event& event, const VarAction& action) {
  constexpr std::uint8_t kTier = 2;
  // There is no catch-all handler here, so a new kind of variable action must get its own word
  // before this compiles. A close without a name shows "region" as its scope phrase.
  return std::visit(
      Overloaded{
          [&](const VarAction::Bind& a) { return fixed_step(event, "name", a.name, kTier); },
          [&](const VarAction::Rename& a) { return fixed_step(event, "rename", a.from + " to " + a.to, kTier); },
          [&](const VarAction::Forget& a) { return fixed_step(event, "forget", a.name, kTier); },
          [&](const VarAction::SetValue& a) { return fixed_step(event, "save", a.name, kTier); },
          [&](const VarAction::AppendValue& a) { return fixed_step(event, "add", a.name, kTier); },
          [&](const VarAction::Open& a) { return fixed_step(event, "begin", a.name, kTier); },
          [&](const VarAction::CloseRegion& a) { return fixed_step(event, "close", a.name.value_or("region"), kTier); },
          [&](const VarAction::SetDerived& a) { return fixed_step(event, "set", a.name, kTier); },
      },
      action.value);
}

std::optional<PlanStep> step_of(const Event& event, const Registry& registry) {
  // The status is tested before the payload, so even a cancelled op gives no step.
  if (event.status == EventStatus::Cancelled) return std::nullopt;
  // The last handler accepts any payload without one of its own: a new payload kind compiles and
  // silently gives no step until a handler is added above it.
  return std::visit(
      Overloaded{
          [&](const OpPayload& op) -> std::optional<PlanStep> { return op_step(event, op, registry); },
          [&](const EventPayload::Marker& m) -> std::optional<PlanStep> { return fixed_step(event, "mark", m.name, 2); },
          [&](const EventPayload::Scratch&) -> std::optional<PlanStep> {
            // The one fixed word marked destructive; undo and redo share tier 1 but keep the
            // default of false.
            return fixed_step(event, "scratch", "", 1, true);
          },
          [&](const EventPayload::Undo&) -> std::optional<PlanStep> { return fixed_step(event, "undo", "", 1); },
          [&](const EventPayload::Redo&) -> std::optional<PlanStep> { return fixed_step(event, "redo", "", 1); },
          [&](const VarAction& action) -> std::optional<PlanStep> { return variable_step(event, action); },
          // Blocks, flow changes and confirmations shape or settle the text but are no step of their own.
          [&](const auto&) -> std::optional<PlanStep> { return std::nullopt; },
      },
      event.payload.value);
}

template <typename Kind>
bool has_kind(const std::vector<Outcome>& outcomes) {
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const Outcome& o) { return std::holds_alternative<Kind>(o.value); });
}

}  // namespace

std::vector<PlanStep> plan_step_of_event(std::span<const Event> events, const Registry& registry) {
  std::vector<PlanStep> steps;
  for (const Event& event : events) {
    if (auto step = step_of(event, registry)) steps.push_back(std::move(*step));
  }
  return steps;
}

PlanPreview plan_preview(const Engine& session, std::uint64_t base_event_count, const std::vector<std::string>& lines) {
  Engine copy = session.clone();
  PlanPreview preview;
  preview.base_event_count = base_event_count;
  preview.formed_before = copy.formed_text();

  // The copy's counter starts from the session's, so a preview's plan id is stable for one session
  // state; a single line needs no id to group its ops.
  ++copy.preview_counter;
  // With the session's counter at 4, a preview of two lines runs under "plan-preview-5".
  if (lines.size() > 1) copy.plan_id = "plan-preview-" + std::to_string(copy.preview_counter);

  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Marks where this line's events begin: with 5 events before the run and 7 after it, the span
    // below covers events 5 and 6. This holds only while running a command adds to the end of the
    // log.
    const std::size_t first_event = copy.events.size();
    std::vector<Outcome> outcomes = copy.run_command(lines[i]);
    // The confirmation must run before the span is taken, so that what it records counts towards
    // the line that asked for it.
    if (has_kind<Outcome::ConfirmRequired>(outcomes)) copy.run_command("confirm");
    if (has_kind<Outcome::CommandNotRecognized>(outcomes)) preview.all_recognised = false;

    // The span looks straight into the copy's log, so no command may run on the copy until the
    // steps have been built.
    const std::span<const Event> appended(copy.events.begin() + static_cast<std::ptrdiff_t>(first_event),
                                          copy.events.end());
    for (PlanStep& step : plan_step_of_event(appended, copy.registry)) {
      step.line = i;
      preview.steps.push_back(std::move(step));
    }
    // Moves the outcomes out, so it has to stay after the has_kind checks that read them.
    preview.outcomes.insert(preview.outcomes.end(), std::make_move_iterator(outcomes.begin()),
                            std::make_move_iterator(outcomes.end()));
  }
  copy.plan_id.reset();

  preview.formed_after = copy.formed_text();
  for (std::size_t i = 0; i < lines.size(); ++i) preview.program += (i == 0 ? "" : "\n") + lines[i];
  preview.has_t3 = std::any_of(preview.steps.begin(), preview.steps.end(), [](const PlanStep& s) { return s.tier == 3; });
  preview.changes_nothing = preview.formed_after == preview.formed_before && !preview.has_t3;
  return preview;
}

}  // namespace quillon
