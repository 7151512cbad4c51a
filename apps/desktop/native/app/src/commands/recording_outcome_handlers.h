// A SessionOutcomeHandlers that records every call with the number of outcomes it was given.
// Thread-safe. Test code only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commands/outcome_handlers.h"

namespace quillon::test {

class RecordingOutcomeHandlers final : public SessionOutcomeHandlers {
 public:
  // One line per call: "{handler} {outcome count}".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  void report_outcome_telemetry(const Application&, const std::vector<Outcome>& outcomes) override {
    record("telemetry", outcomes);
  }
  void spawn_t3_wave(const Application&, const std::vector<Outcome>& outcomes) override { record("t3_wave", outcomes); }
  void apply_outcome_side_effects(const Application&, const std::vector<Outcome>& outcomes) override {
    record("side_effects", outcomes);
  }

 private:
  void record(const char* name, const std::vector<Outcome>& outcomes) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::string(name) + " " + std::to_string(outcomes.size()));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace quillon::test
