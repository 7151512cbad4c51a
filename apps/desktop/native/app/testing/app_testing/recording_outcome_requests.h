// An OutcomeRequests that records every call, in order. Thread-safe. Test code only.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/outcome_requests.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingOutcomeRequests final : public OutcomeRequests, public CallRecord {
 public:
  // One line per call: "save_template {kinds}" (the kinds of the whole list), "tutorial {chapter}" or
  // "tutorial -" for none.
  // Runs in every call, after it was recorded (the test's step between two effects of the caller).
  void during_calls(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    during_ = std::move(step);
  }

  void save_template_from_request(const Application&, const std::vector<Outcome>& outcomes) override {
    std::string kinds;
    for (const Outcome& outcome : outcomes) kinds += (kinds.empty() ? "" : ",") + std::string(outcome_kind_name(outcome));
    record("save_template " + kinds);
    run_step();
  }
  Status open_tutorial_from_request(const Application&, const std::optional<std::string>& chapter) override {
    record("tutorial " + chapter.value_or("-"));
    run_step();
    return ok_status();
  }

 private:
  void run_step() {
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      step = during_;
    }
    if (step) step();
  }

  std::function<void()> during_;
};

}  // namespace quillon::test
