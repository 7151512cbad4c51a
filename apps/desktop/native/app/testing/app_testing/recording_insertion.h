// An insertion in the test's hands: it records every text it is given, answers what the test scripted
// (committed by default), moves the delivery token as a real insertion does, and can block mid-post
// until the test lets it go. Thread-safe. Test code only.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform_testing/call_record.h"
#include "target_apps/insertion.h"

namespace quillon::test {

class RecordingInsertion final : public Insertion, public CallRecord {
 public:
  // One line per call: "insert [{plain}]" (and " rtf" / " html" when those forms came along).
  // The answers of the next insertions, in order; committed (the plain text's length, Ax) when none is left.
  void answer(InsertResult result) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(result));
  }
  // From now on each insertion waits, after it moved the token to posting, until `let_go`.
  void block() {
    std::lock_guard lock(mutex_);
    blocking_ = true;
  }
  void let_go() {
    std::lock_guard lock(mutex_);
    blocking_ = false;
    changed_.notify_all();
  }
  // Waits until `count` insertions have begun.
  void await_begun(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return begun_ >= count; });
  }
  std::vector<RenderedText> texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
  }

  InsertResult insert_into_target(const RenderedText& text, const StringMap&, const std::optional<FrontApp>&,
                                  const std::optional<FieldPin>&, const DeliveryToken& token) override {
    record("insert [" + text.plain + "]" + (text.rtf ? " rtf" : "") + (text.html ? " html" : ""));
    if (token) {
      PostState idle = PostState::Idle;
      if (!token->compare_exchange_strong(idle, PostState::Posting)) return InsertCancelled{};
    }
    InsertResult result = InsertCommitted{0, text.plain.size(), InsertStrategy::Ax};
    {
      std::unique_lock lock(mutex_);
      texts_.push_back(text);
      ++begun_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !blocking_; });
      if (!answers_.empty()) {
        result = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    if (token) {
      const bool landed = std::holds_alternative<InsertCommitted>(result) ||
                          std::holds_alternative<InsertPartial>(result) ||
                          std::holds_alternative<InsertUnverified>(result);
      PostState state = PostState::Posting;
      if (landed) {
        if (!token->compare_exchange_strong(state, PostState::Posted) && state == PostState::CancelRequested)
          token->compare_exchange_strong(state, PostState::Posted);
      } else if (!token->compare_exchange_strong(state, PostState::Idle) && state == PostState::CancelRequested) {
        token->compare_exchange_strong(state, PostState::Cancelled);
      }
    }
    return result;
  }

 private:
  std::condition_variable changed_;
  std::deque<InsertResult> answers_;
  std::vector<RenderedText> texts_;
  std::size_t begun_ = 0;
  bool blocking_ = false;
};

}  // namespace quillon::test
