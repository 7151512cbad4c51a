/*
 * Turns the outcomes of a command into log lines, a window event and application effects.
 * Reporting looks at each outcome by itself, then sends the whole list once. The effects run in a
 * fixed order by kind, so the list is walked several times and the position of an outcome matters
 * only among those of its own kind.
 */
#include "commands/outcome_handling.h"

#include <algorithm>
#include <variant>

#include "records/outcome_json.h"

namespace quillon {

std::optional<std::string> outcome_telemetry_line(const Outcome& outcome) {
  const auto& v = outcome.value;
  if (std::holds_alternative<Outcome::KeepRequested>(v)) return "telemetry: library_keep";
  if (std::holds_alternative<Outcome::RegionOpened>(v)) return "telemetry: region_opened";
  if (const auto* closed = std::get_if<Outcome::RegionClosed>(&v))
    return "telemetry: region_closed also=" + std::to_string(closed->also_closed.size());
  // A resolve outcome holds an error of its own, and only too many spans gives a line, for example
  // "matched=70 cap=64". The other resolve errors end here with none.
  if (const auto* resolve = std::get_if<Outcome::Resolve>(&v)) {
    if (const auto* cap = std::get_if<ResolveError::TooManySpans>(&resolve->value))
      return "telemetry: each_cap_hit matched=" + std::to_string(cap->matched) + " cap=" + std::to_string(cap->cap);
    return std::nullopt;
  }
  if (std::holds_alternative<Outcome::DerivedRejected>(v)) return "telemetry: derived_rejected_t3";
  if (std::holds_alternative<Outcome::EventTextSkipped>(v)) return "telemetry: event_text_skipped";
  if (const auto* save = std::get_if<Outcome::TemplateSaveRequested>(&v))
    return "telemetry: template_saved slots=" + std::to_string(save->slots.size());
  if (std::holds_alternative<Outcome::TemplateStarted>(v)) return "telemetry: template_started";
  if (std::holds_alternative<Outcome::TemplateDone>(v)) return "telemetry: template_done";
  return std::nullopt;
}

void report_outcome_telemetry(const Application& app, const std::vector<Outcome>& outcomes,
                              const std::function<void(std::string_view)>& log) {
  if (outcomes.empty()) return;
  // All lines are written before the event goes out; outcomes without a line are still part of the
  // event.
  for (const Outcome& outcome : outcomes)
    if (std::optional<std::string> line = outcome_telemetry_line(outcome)) log(*line);
  (void)app.windows().emit_all("notices", outcomes_json(outcomes));
}

void apply_outcome_side_effects(const Application& app, const std::vector<Outcome>& outcomes,
                                const OutcomeEffectTargets& targets) {
  // Asks only whether a send is present, so two requests in one list still send the session once.
  const bool send = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) {
    return std::holds_alternative<Outcome::SendRequested>(outcome.value);
  });
  // An empty send function is skipped. The three pointers in the targets are used unchecked, so
  // they must be set even when the list is empty.
  if (send && targets.send_session) targets.send_session(app);
  targets.requests->save_template_from_request(app, outcomes);
  targets.regions->apply_region_request(app, outcomes);
  // Tutorials have a loop of their own so that they all come before the first do card, even when
  // an intent stands earlier in the list.
  for (const Outcome& outcome : outcomes)
    if (const auto* tutorial = std::get_if<Outcome::TutorialRequested>(&outcome.value))
      (void)targets.requests->open_tutorial_from_request(app, tutorial->chapter);
  for (const Outcome& outcome : outcomes)
    if (const auto* intent = std::get_if<Outcome::IntentCaptured>(&outcome.value))
      targets.docards->open_docard(app, intent->text, "main");
  // Gets the full list, after the cards asked for in it were opened.
  targets.docards->docard_handle_outcomes(app, outcomes);
}

}  // namespace quillon
