// Plan preview: what a do-card program would do, shown before the user applies it. The lines run for
// real on a throw-away copy of the session engine, confirmations given automatically, so the preview
// shows the confirmed result; the session engine is never touched.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/outcome.h"
#include "events/event_log.h"
#include "registry/registry.h"
#include "syntax/types.h"

namespace quillon {

// One step per event the program recorded.
struct PlanStep {
  std::optional<TokenRange> span;  // copied from the event
  std::string function;            // the op's function, or a fixed word for other events ("mark", "undo", ...)
  std::string scope_phrase;        // an op's scope label; the variable or marker name for other events
  std::optional<std::string> instruction;  // an op's "instruction" argument when it holds text
  ArgMap args;                             // an op's arguments; empty for other events
  std::uint64_t line = 0;                  // the program line (from 0) whose run recorded the event
  bool destructive = false;
  std::uint8_t tier = 0;

  bool operator==(const PlanStep&) const = default;
};

struct PlanPreview {
  std::string program;        // the lines joined with "\n"
  std::string formed_before;  // plain text before the first line
  std::string formed_after;   // plain text after the last line
  std::vector<PlanStep> steps;
  std::vector<Outcome> outcomes;  // of all lines, without those of the automatic confirmations
  std::uint64_t base_event_count = 0;  // as passed in
  bool all_recognised = true;          // no line gave command_not_recognized
  bool has_t3 = false;                 // some step is a language-model step, whose change is not visible
  bool changes_nothing = true;         // same text before and after, and no language-model step

  bool operator==(const PlanPreview&) const = default;
};

// Runs the program lines on a clone of `session` and reports what they would do. Never fails:
// unparsable or unknown lines show up in `outcomes` and `all_recognised`. `base_event_count` is
// handed back unchanged (callers pass the session's event count).
PlanPreview plan_preview(const Engine& session, std::uint64_t base_event_count, const std::vector<std::string>& lines);

// The steps of events one line appended, in order; cancelled events and block, flow and confirm
// events give none. `line` is left at 0.
std::vector<PlanStep> plan_step_of_event(std::span<const Event> events, const Registry& registry);

}  // namespace quillon
