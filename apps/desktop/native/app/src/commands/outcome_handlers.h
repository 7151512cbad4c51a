// What the application does with the outcomes of a command run in the session: the telemetry lines,
// the language-model wave for pending tier-3 steps, and the application-side effects (send, template
// save, region pins, tutorial, do cards). Callers go through `session_outcome_handlers()`; tests hand
// theirs a RecordingOutcomeHandlers.
#pragma once

#include <vector>

#include "app/application.h"
#include "engine/outcome.h"

namespace quillon {

class SessionOutcomeHandlers {
 public:
  virtual ~SessionOutcomeHandlers() = default;

  virtual void report_outcome_telemetry(const Application& app, const std::vector<Outcome>& outcomes) = 0;
  // Starts the wave thread for the tier-3 steps the outcomes left pending.
  virtual void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes) = 0;
  virtual void apply_outcome_side_effects(const Application& app, const std::vector<Outcome>& outcomes) = 0;
};

// The program's handlers.
SessionOutcomeHandlers& session_outcome_handlers();

}  // namespace quillon
