// A PillController that records every call, in order.
// Thread-safe. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pill_interface/pill_controller.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingPillController final : public PillController, public CallRecord {
 public:
  // One line per call: the operation and its arguments, e.g. "summon 4 2", "finish_request Discard".

  void summon(const Application&, std::uint64_t press_id, PressSource source) override {
    record("summon " + std::to_string(press_id) + " " + std::to_string(static_cast<int>(source)));
  }
  void release(const Application&, std::uint64_t press_id) override { record("release " + std::to_string(press_id)); }
  void teardown_done(const Application&) override { record("teardown_done"); }
  void hands_free_toggle(const Application&, std::uint64_t press_id) override {
    record("hands_free_toggle " + std::to_string(press_id));
  }
  void finish_request(const Application&, FinishKind kind) override {
    record(std::string("finish_request ") + (kind == FinishKind::Commit ? "Commit" : "Discard"));
  }
};

}  // namespace quillon::test
