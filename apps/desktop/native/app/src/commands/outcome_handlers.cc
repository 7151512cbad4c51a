#include "commands/outcome_handlers.h"

namespace quillon {

namespace {

// Session commands change the document alone in this program: no telemetry lines, no language-model
// steps and no application-side effects are carried out for their outcomes.
class DocumentOnlyOutcomes final : public SessionOutcomeHandlers {
 public:
  void report_outcome_telemetry(const Application&, const std::vector<Outcome>&) override {}
  void spawn_t3_wave(const Application&, const std::vector<Outcome>&) override {}
  void apply_outcome_side_effects(const Application&, const std::vector<Outcome>&) override {}
};

}  // namespace

SessionOutcomeHandlers& session_outcome_handlers() {
  static DocumentOnlyOutcomes handlers;
  return handlers;
}

}  // namespace quillon
