// A desktop in the test's hands: the front application, the field reads and the focus checks answer
// what the test put in place; every call is recorded. Thread-safe. Test code only.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform_testing/call_record.h"
#include "target_apps/target_apps.h"

namespace quillon::test {

class RecordingTargetApps final : public TargetApps, public CallRecord {
 public:
  // One line per call: "front_app", "read_field_pin {0|1} {0|1}", "check_field_pin {element}".
  void set_front_app(std::optional<FrontApp> app) {
    std::lock_guard lock(mutex_);
    front_ = std::move(app);
  }
  // Every read answers `read` until the next call.
  void set_field(FieldRead read) {
    std::lock_guard lock(mutex_);
    field_ = std::move(read);
  }
  void set_check(FieldCheck check) {
    std::lock_guard lock(mutex_);
    check_ = check;
  }

  std::optional<FrontApp> front_app() override {
    record("front_app");
    std::lock_guard lock(mutex_);
    return front_;
  }
  FieldRead read_field_pin(bool want_selection, bool want_caret) override {
    record("read_field_pin " + std::to_string(want_selection) + " " + std::to_string(want_caret));
    std::lock_guard lock(mutex_);
    return field_;
  }
  FieldCheck check_field_pin(const FieldPin& pin) override {
    record("check_field_pin " + pin.element);
    std::lock_guard lock(mutex_);
    return check_;
  }
  std::string own_bundle_id() override { return "com.quillon.app"; }

 private:
  std::optional<FrontApp> front_;
  FieldRead field_;
  FieldCheck check_ = FieldCheck::Match;
};

}  // namespace quillon::test
