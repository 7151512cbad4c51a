// A lens in the test's hands: the summon read answers what the test put in place (at once, later, or
// never), and every call is recorded. Thread-safe. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_testing/call_record.h"
#include "target_apps/lens.h"

namespace quillon::test {

class RecordingLens final : public LensOperations, public CallRecord {
 public:
  // One line per call: "read_at_summon caret={0|1} lens={0|1} selection={0|1} copy={0|1}",
  // "capture_selection", "restore", "lens_write [{replacement}] expected=[{selection}]|none".
  // What read_at_summon sends; none: it keeps the channel until `answer_late` (the target hangs).
  void answer_read(std::optional<SummonRead> read) {
    std::lock_guard lock(mutex_);
    read_ = std::move(read);
  }
  // Sends `read` on the channel a hanging read kept; false when there was none.
  bool answer_late(SummonRead read) {
    std::optional<SummonReadSender> held;
    {
      std::lock_guard lock(mutex_);
      held = std::move(held_);
      held_.reset();
    }
    if (!held) return false;
    (void)held->send(std::move(read));
    return true;
  }
  // The requests received, in order.
  std::vector<SummonReadRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void set_restored(std::string text) {
    std::lock_guard lock(mutex_);
    restored_ = std::move(text);
  }
  // The write jobs received, in order.
  std::vector<LensWriteJob> writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  void read_at_summon(const SummonReadRequest& request, SummonReadSender reply) override {
    record("read_at_summon caret=" + std::to_string(request.want_caret) + " lens=" +
           std::to_string(request.lens_applies) + " selection=" + std::to_string(request.read_selection) +
           " copy=" + std::to_string(request.use_copy));
    std::optional<SummonRead> read;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
      if (!read_) {
        held_.emplace(std::move(reply));
        return;
      }
      read = read_;
    }
    (void)reply.send(std::move(*read));
  }
  void capture_selection(const Application&) override { record("capture_selection"); }
  std::string restore_original_words(const LensRead&, const std::vector<std::string>&) override {
    record("restore");
    std::lock_guard lock(mutex_);
    return restored_;
  }
  void lens_write(const Application&, LensWriteJob job) override {
    record("lens_write [" + job.replacement + "] expected=" +
           (job.expected_selection ? "[" + *job.expected_selection + "]" : std::string("none")));
    std::lock_guard lock(mutex_);
    writes_.push_back(std::move(job));
  }

 private:
  std::optional<SummonRead> read_ = SummonRead{};
  std::optional<SummonReadSender> held_;
  std::vector<SummonReadRequest> requests_;
  std::string restored_;
  std::vector<LensWriteJob> writes_;
};

}  // namespace quillon::test
