#include "commands/outcome_handlers.h"

#include "commands/outcome_handling.h"
#include "logging/log_line.h"
#include "pill/t3_wave.h"
#include "program/program_desktop.h"
#include "shell/shell.h"

namespace quillon {

namespace {

// The telemetry lines go to the log file; the wave and the side effects go through the program's
// language-model worker, send, template and keep requests, regions and do cards.
class ProgramOutcomeHandlers final : public SessionOutcomeHandlers {
 public:
  void report_outcome_telemetry(const Application& app, const std::vector<Outcome>& outcomes) override {
    quillon::report_outcome_telemetry(app, outcomes, log_line);
  }
  void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes) override {
    quillon::spawn_t3_wave(app, outcomes, program_t3_worker());
  }
  void apply_outcome_side_effects(const Application& app, const std::vector<Outcome>& outcomes) override {
    OutcomeEffectTargets targets;
    targets.send_session = [](const Application& a) {
      program_send_to_previous_app(a, dynamic_cast<platform::Shell*>(&a.windows()));
    };
    targets.requests = &outcome_requests();
    targets.regions = &region_operations();
    targets.docards = &docard_operations();
    quillon::apply_outcome_side_effects(app, outcomes, targets);
  }
};

}  // namespace

SessionOutcomeHandlers& session_outcome_handlers() {
  static ProgramOutcomeHandlers handlers;
  return handlers;
}

}  // namespace quillon
