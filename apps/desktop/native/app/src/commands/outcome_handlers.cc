#include "commands/outcome_handlers.h"

#include "pill/t3_wave.h"

namespace quillon {

namespace {

// Session commands start their language-model steps in waves; no telemetry lines and no
// application-side effects are carried out for their outcomes in this program.
class ProgramOutcomeHandlers final : public SessionOutcomeHandlers {
 public:
  void report_outcome_telemetry(const Application&, const std::vector<Outcome>&) override {}
  void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes) override {
    quillon::spawn_t3_wave(app, outcomes, program_t3_worker());
  }
  void apply_outcome_side_effects(const Application&, const std::vector<Outcome>&) override {}
};

}  // namespace

SessionOutcomeHandlers& session_outcome_handlers() {
  static ProgramOutcomeHandlers handlers;
  return handlers;
}

}  // namespace quillon
