#include "commands/outcome_handlers.h"

#include <algorithm>
#include <variant>

#include "program/program_desktop.h"
#include "pill/t3_wave.h"
#include "shell/shell.h"

namespace quillon {

namespace {

// Session commands start their language-model steps in waves, and a send request sends the session
// to the previous application; no telemetry lines and no other application-side effects are carried
// out for their outcomes in this program.
class ProgramOutcomeHandlers final : public SessionOutcomeHandlers {
 public:
  void report_outcome_telemetry(const Application&, const std::vector<Outcome>&) override {}
  void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes) override {
    quillon::spawn_t3_wave(app, outcomes, program_t3_worker());
  }
  void apply_outcome_side_effects(const Application& app, const std::vector<Outcome>& outcomes) override {
    // One send however many requests the list holds.
    const bool send = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) {
      return std::holds_alternative<Outcome::SendRequested>(outcome.value);
    });
    if (send) program_send_to_previous_app(app, dynamic_cast<platform::Shell*>(&app.windows()));
  }
};

}  // namespace

SessionOutcomeHandlers& session_outcome_handlers() {
  static ProgramOutcomeHandlers handlers;
  return handlers;
}

}  // namespace quillon
