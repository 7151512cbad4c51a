// A LanguageModel with scripted answers that records every completion it is asked for. Thread-safe.
// Test code only.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ai/language_model.h"
#include "platform_testing/call_record.h"

namespace quillon::test {

class RecordingLanguageModel final : public LanguageModel, public CallRecord {
 public:
  // One line per completion: "complete [{system prompt}] [{input}]".
  // The prompt of every event (none: no event has one).
  void answer_prompt(std::optional<std::string> prompt) {
    std::lock_guard lock(mutex_);
    prompt_ = std::move(prompt);
  }
  // What each completion answers: the reply, or an error text.
  void answer_reply(Result<std::string> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
  }
  // The answers of the next completions, one each, before answer_reply's answer applies again.
  void answer_replies(std::vector<Result<std::string>> replies) {
    std::lock_guard lock(mutex_);
    queued_.assign(replies.begin(), replies.end());
  }
  // Rejects every reply with `text`; none accepts every reply.
  void reject_replies(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    rejection_ = std::move(text);
  }

  // Runs in every completion before it answers (the test's step while the model is being asked).
  void during_complete(std::function<void()> step) {
    std::lock_guard lock(mutex_);
    during_ = std::move(step);
  }

  std::optional<std::string> t3_system_prompt(const Engine&, std::uint64_t) override {
    std::lock_guard lock(mutex_);
    return prompt_;
  }
  Result<std::string> complete(const Application&, std::string_view system_prompt, std::string_view input) override {
    record("complete [" + std::string(system_prompt) + "] [" + std::string(input) + "]");
    std::function<void()> step;
    {
      std::lock_guard lock(mutex_);
      step = during_;
    }
    if (step) step();
    std::lock_guard lock(mutex_);
    if (queued_.empty()) return reply_;
    Result<std::string> reply = std::move(queued_.front());
    queued_.pop_front();
    return reply;
  }
  Status check_reply(std::string_view, std::string_view) override {
    std::lock_guard lock(mutex_);
    if (rejection_) return make_error(*rejection_);
    return ok_status();
  }

 private:
  std::optional<std::string> prompt_ = std::string("Rewrite politely.");
  Result<std::string> reply_ = std::string("reply");
  std::deque<Result<std::string>> queued_;
  std::optional<std::string> rejection_;
  std::function<void()> during_;
};

}  // namespace quillon::test
