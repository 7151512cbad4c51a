// A DocardOperations that records every call, in order, and holds the card the test opened.
// Thread-safe. Test code only.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "docards/docard_operations.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingDocards final : public DocardOperations, public CallRecord {
 public:
  // One line per call: "apply_docard 1", "cancel_docard 1", "pill_cancel_docard",
  // "open_pill_docard [{intent}]", "docard_handle_outcomes {kinds}", "supersede_docard".
  // The open card of the pill surface (none: no card, or one of the main window).
  void open_card(std::optional<std::uint64_t> card_id) {
    std::lock_guard lock(mutex_);
    card_ = card_id;
  }
  // Makes the next cancel miss: the card changed between the check and the cancel.
  void card_changes_before_cancel() {
    std::lock_guard lock(mutex_);
    card_moves_ = true;
  }

  std::optional<std::uint64_t> open_pill_card(const Application&) override {
    std::lock_guard lock(mutex_);
    return card_;
  }
  Status apply_docard(const Application&, std::uint64_t card_id) override {
    record("apply_docard " + std::to_string(card_id));
    return make_error("the card could not be applied");
  }
  bool cancel_docard(const Application&, std::uint64_t card_id) override {
    record("cancel_docard " + std::to_string(card_id));
    std::lock_guard lock(mutex_);
    if (card_moves_ || card_ != card_id) return false;
    card_.reset();
    return true;
  }
  void pill_cancel_docard(const Application&) override {
    record("pill_cancel_docard");
    std::lock_guard lock(mutex_);
    card_.reset();
  }
  void open_pill_docard(const Application&, const std::string& intent) override {
    record("open_pill_docard [" + intent + "]");
  }
  void docard_handle_outcomes(const Application&, const std::vector<Outcome>& outcomes) override {
    std::string kinds;
    for (const Outcome& outcome : outcomes) kinds += (kinds.empty() ? "" : ",") + std::string(outcome_kind_name(outcome));
    record("docard_handle_outcomes " + kinds);
  }
  void supersede_docard(const Application&) override { record("supersede_docard"); }

 private:
  std::optional<std::uint64_t> card_;
  bool card_moves_ = false;
};

}  // namespace quillon::test
