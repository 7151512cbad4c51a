// A PillController that records every call, in order, and holds the do-card the test opened.
// Thread-safe. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pill/pill_controller.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingPillController final : public PillController, public CallRecord {
 public:
  // One line per call: the operation and its arguments, e.g. "summon 4 2", "finish_request Discard".
  // The open card of the pill surface (none: no card, or one of the main window).
  void open_card(std::optional<std::string> card_id) {
    std::lock_guard lock(mutex_);
    card_ = std::move(card_id);
  }
  // Makes the next cancel miss: the card changed between the check and the cancel.
  void card_changes_before_cancel() {
    std::lock_guard lock(mutex_);
    card_moves_ = true;
  }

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
  std::optional<std::string> open_pill_card(const Application&) override {
    std::lock_guard lock(mutex_);
    return card_;
  }
  Status apply_card(const Application&, const std::string& card_id) override {
    record("apply_card " + card_id);
    return make_error("the card could not be applied");
  }
  bool cancel_card(const Application&, const std::string& card_id) override {
    record("cancel_card " + card_id);
    std::lock_guard lock(mutex_);
    if (card_moves_ || card_ != card_id) return false;
    card_.reset();
    return true;
  }

 private:
  std::optional<std::string> card_;
  bool card_moves_ = false;
};

}  // namespace quillon::test
