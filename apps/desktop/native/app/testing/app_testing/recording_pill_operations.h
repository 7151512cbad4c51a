// A PillOperations that records every call, in order, and answers with what the test put in place.
// Thread-safe. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pill_interface/pill_operations.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

// Each overridden call becomes one text line in the inherited record, and a test compares those
// lines with what it expects. Only two calls answer anything: the snapshot and the finalize
// result, which the test sets beforehand and which stay in force until replaced. Notice outcomes
// are also kept whole, since their line holds just a count. The answers and outcomes are read and
// written under the inherited `mutex_`.
class RecordingPillOperations final : public PillOperations, public CallRecord {
 public:
  // One line per call: the operation's name and its arguments, e.g. "pill_finalize Commit 3 9".
  // What emit_post_ingest_snapshot answers; none: the take moved on.
  void answer_snapshot(std::optional<PostIngestSnapshot> snapshot) {
    std::lock_guard lock(mutex_);
    // Not used up by a call: later calls get the same snapshot until the test sets another.
    snapshot_ = std::move(snapshot);
  }
  void answer_finalize(bool torn_down) {
    std::lock_guard lock(mutex_);
    finalize_ = torn_down;
  }
  // The outcomes of the last notice delivery.
  std::vector<Outcome> delivered() const {
    std::lock_guard lock(mutex_);
    return delivered_;
  }

  std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application&,
                                                              std::optional<PillOrigin> origin) override {
    // Recorded even when the answer is none, so a test can tell an empty answer from a call that
    // never came.
    record("emit_post_ingest_snapshot " + origin_text(origin));
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  void deliver_pill_notices(const Application&, const std::vector<Outcome>& outcomes,
                            std::optional<PillOrigin> origin) override {
    record("deliver_pill_notices " + std::to_string(outcomes.size()) + " " + origin_text(origin));
    std::lock_guard lock(mutex_);
    // Replaces the previous delivery instead of adding to it; an empty list clears it.
    delivered_ = outcomes;
  }
  bool pill_finalize(const Application&, FinishKind kind, AttemptId attempt, std::optional<FlushId> flush,
                     bool from_watchdog) override {
    // Without a flush the line says "none", and the watchdog adds a last word: Discard, attempt 3,
    // no flush, from the watchdog gives "pill_finalize Discard 3 none watchdog".
    record("pill_finalize " + kind_text(kind) + " " + std::to_string(attempt) + " " +
           (flush ? std::to_string(*flush) : std::string("none")) + (from_watchdog ? " watchdog" : ""));
    std::lock_guard lock(mutex_);
    return finalize_;
  }
  void finalize_and_signal(const Application&, FinishKind kind, AttemptId attempt, FlushId flush) override {
    // Only recorded: `finalize_` plays no part here.
    record("finalize_and_signal " + kind_text(kind) + " " + std::to_string(attempt) + " " + std::to_string(flush));
  }
  void pill_backend_failed(const Application&, AttemptId attempt, FlushId flush, const std::string& error,
                           const std::string& message) override {
    // The brackets keep the two texts apart, and an empty one still shows as "[]".
    record("pill_backend_failed " + std::to_string(attempt) + " " + std::to_string(flush) + " [" + error + "] [" +
           message + "]");
  }
  void start_paragraph_autocommit(const Application&, const PillGrace& grace) override {
    record("start_paragraph_autocommit " + std::to_string(grace.take_generation) + " " +
           std::to_string(grace.paragraph_bound));
  }
  void start_engine_await(const Application&, AttemptId attempt, FlushId flush, FinishKind kind) override {
    // The kind comes last here, unlike in the finalize lines: "start_engine_await 3 9 Commit".
    record("start_engine_await " + std::to_string(attempt) + " " + std::to_string(flush) + " " + kind_text(kind));
  }

 private:
  static std::string origin_text(const std::optional<PillOrigin>& origin) {
    // Listen id 7 with attempt 2 reads "7/2".
    return origin ? std::to_string(origin->listen_id) + "/" + std::to_string(origin->attempt) : std::string("none");
  }
  static std::string kind_text(FinishKind kind) { return kind == FinishKind::Commit ? "Commit" : "Discard"; }

  std::optional<PostIngestSnapshot> snapshot_;
  // True by default, so a test that sets nothing sees each finalize report a teardown.
  bool finalize_ = true;
  std::vector<Outcome> delivered_;
};

}  // namespace quillon::test
