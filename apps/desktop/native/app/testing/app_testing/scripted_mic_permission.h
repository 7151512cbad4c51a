// A desktop permission system for tests: a status number, and a prompt that answers yes or no, closes
// unanswered, or stays up until the test lets it go.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "target_apps/mic_permission.h"

namespace quillon::test {

class ScriptedMicPermissionSystem final : public MicPermissionSystem {
 public:
  enum class Prompt { Yes, No, Closes, NeverAnswers };

  // `status_after`: the status once the prompt is up (by default 3 after a yes, 2 after a no, else
  // unchanged).
  explicit ScriptedMicPermissionSystem(int status = 0, Prompt prompt = Prompt::Yes,
                                       std::optional<int> status_after = std::nullopt)
      : status_(status), prompt_(prompt), status_after_(status_after) {}
  // Lets go of a prompt that never answered (it closes unanswered); what a waiting request needs
  // before its thread can be joined.
  ~ScriptedMicPermissionSystem() override { close_open_prompt(); }

  int authorization_status() override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  void request_access(Sender<bool> answer) override {
    std::lock_guard lock(mutex_);
    ++prompts_;
    switch (prompt_) {
      case Prompt::Yes:
        status_ = status_after_.value_or(3);
        (void)answer.send(true);
        break;
      case Prompt::No:
        status_ = status_after_.value_or(2);
        (void)answer.send(false);
        break;
      case Prompt::Closes:
        status_ = status_after_.value_or(status_);
        break;
      case Prompt::NeverAnswers:
        open_.emplace(std::move(answer));
        break;
    }
    changed_.notify_all();
  }

  void set_status(int status) {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  int prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
  }
  // Blocks until `count` prompts have been shown.
  void wait_for_prompts(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return prompts_ >= count; });
  }
  void close_open_prompt() {
    std::lock_guard lock(mutex_);
    open_.reset();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int status_;
  Prompt prompt_;
  std::optional<int> status_after_;
  int prompts_ = 0;
  std::optional<Sender<bool>> open_;
};

}  // namespace quillon::test
