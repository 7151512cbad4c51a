// A SessionOutcomeHandlers that records every call with the number of outcomes it was given.
// Thread-safe. Test code only.
#pragma once

#include <string>
#include <vector>

#include "commands/outcome_handlers.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingOutcomeHandlers final : public SessionOutcomeHandlers, public CallRecord {
 public:
  // One line per call: "{handler} {outcome count}".
  void report_outcome_telemetry(const Application&, const std::vector<Outcome>& outcomes) override {
    record("telemetry", outcomes);
  }
  void spawn_t3_wave(const Application&, const std::vector<Outcome>& outcomes) override { record("t3_wave", outcomes); }
  void apply_outcome_side_effects(const Application&, const std::vector<Outcome>& outcomes) override {
    record("side_effects", outcomes);
  }

 private:
  void record(const char* name, const std::vector<Outcome>& outcomes) {
    CallRecord::record(std::string(name) + " " + std::to_string(outcomes.size()));
  }
};

}  // namespace quillon::test
