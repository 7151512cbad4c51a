// Speech-engine doubles for the backend's tests: an engine that answers from a script and records
// every call, can hold a decode until the test lets it go, and a readiness the test switches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon::test {

class RecordingEngine final : public SpeechEngine {
 public:
  struct Call {
    std::size_t samples = 0;
    std::optional<std::string> prompt;
    std::uint64_t offset_ms = 0;
    bool text_only = false;
  };

  explicit RecordingEngine(bool local = true) : local_(local) {}

  // The answers of the next decodes, in order; once used up a decode answers no words.
  void script_words(Result<std::vector<SttWord>> answer) {
    std::lock_guard lock(mutex_);
    words_.push_back(std::move(answer));
  }
  // The answers of the next partial decodes; once used up they answer "".
  void script_text(Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    texts_.push_back(std::move(answer));
  }
  // Attached to the next decode's words (and handed out once, as the hedged engine does).
  void script_notice(FallbackNotice notice) {
    std::lock_guard lock(mutex_);
    next_notice_ = std::move(notice);
  }

  // Decodes wait at their start until release() (a loading engine; a slow decode).
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // Blocks until `count` full decodes have started.
  void wait_for_decodes(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return decodes_started_ >= count; });
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::size_t decodes() const {
    std::lock_guard lock(mutex_);
    return decodes_started_;
  }

  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override {
    std::unique_lock lock(mutex_);
    calls_.push_back(Call{samples.size(), prompt, offset_ms, false});
    ++decodes_started_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !held_; });
    if (words_.empty()) return std::vector<SttWord>{};
    Result<std::vector<SttWord>> answer = std::move(words_.front());
    words_.pop_front();
    pending_notice_ = std::exchange(next_notice_, std::nullopt);
    return answer;
  }

  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{samples.size(), prompt, 0, true});
    if (texts_.empty()) return std::string();
    Result<std::string> answer = std::move(texts_.front());
    texts_.pop_front();
    return answer;
  }

  void warm() override {}
  bool is_local() override { return local_; }
  std::optional<FallbackNotice> take_fallback_notice() override {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_notice_, std::nullopt);
  }
  void probe() override {}

 private:
  const bool local_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Result<std::vector<SttWord>>> words_;
  std::deque<Result<std::string>> texts_;
  std::optional<FallbackNotice> next_notice_;
  std::optional<FallbackNotice> pending_notice_;
  bool held_ = false;
  std::size_t decodes_started_ = 0;
  std::vector<Call> calls_;
};

// A readiness the test switches, as a deferred engine's turns true once loading ends.
class SwitchedReadiness final : public EngineReadiness {
 public:
  explicit SwitchedReadiness(bool ready) : ready_(ready) {}
  bool is_ready() const override { return ready_.load(); }
  void set(bool ready) { ready_.store(ready); }

 private:
  std::atomic<bool> ready_;
};

// Words "w0 w1 ..." from `text`, 300 ms apart from `start_ms`.
inline std::vector<SttWord> timed_words(const std::vector<std::string>& texts, std::uint64_t start_ms = 0) {
  std::vector<SttWord> words;
  for (const std::string& text : texts) {
    words.push_back(SttWord{text, start_ms, start_ms + 250, 1.0f});
    start_ms += 300;
  }
  return words;
}

}  // namespace quillon::test
