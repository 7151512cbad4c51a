// Stand-ins of the two cloud speech engines for tests of the code that drives a `SpeechEngine`: the
// cloud batch engine answers from a script, the hedged engine composes a cloud and a local engine the
// way the real one does, and both record every call. No network, no threads, no real waiting: a
// scripted delay goes to an injected wait, and the hedged engine measures the cloud with an injected
// clock (a `ManualClock` serves both, so a delay beyond the budget makes the cloud late).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cloud/hedged.h"
#include "cloud/provider_time.h"
#include "cloud/routes.h"
#include "stt/speech_engine.h"

namespace quillon::test {

using FakeWait = std::function<void(std::chrono::milliseconds)>;
using FakeNow = std::function<std::chrono::milliseconds()>;

// Time that moves only when something waits on it. Thread-safe.
class ManualClock {
 public:
  std::chrono::milliseconds now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }
  // A wait that advances this clock; the clock must outlive it.
  FakeWait waiter() {
    return [this](std::chrono::milliseconds by) { advance(by); };
  }
  FakeNow reader() const {
    return [this] { return now(); };
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::milliseconds now_{0};
};

enum class EngineOp { Transcribe, TranscribeText, Warm, IsLocal, TakeFallbackNotice, Probe };

inline std::string_view op_name(EngineOp op) {
  switch (op) {
    case EngineOp::Transcribe: return "transcribe";
    case EngineOp::TranscribeText: return "transcribe_text";
    case EngineOp::Warm: return "warm";
    case EngineOp::IsLocal: return "is_local";
    case EngineOp::TakeFallbackNotice: return "take_fallback_notice";
    case EngineOp::Probe: return "probe";
  }
  return "?";
}

// One call made to an engine, with the arguments that matter to a test.
struct EngineCall {
  std::string engine;  // the name the engine records under
  EngineOp op = EngineOp::Transcribe;
  std::size_t samples = 0;
  std::optional<std::string> prompt;
  std::uint64_t offset_ms = 0;

  // "cloud.warm": enough to compare a sequence of calls at a glance.
  std::string brief() const { return engine + "." + std::string(op_name(op)); }
};

// The calls of one or several engines in the order they were made. Sharing one log between engines
// shows the order across them. Thread-safe.
class CallLog {
 public:
  void record(EngineCall call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<EngineCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<EngineCall> calls_of(std::string_view engine) const {
    std::lock_guard lock(mutex_);
    std::vector<EngineCall> out;
    for (const EngineCall& call : calls_)
      if (call.engine == engine) out.push_back(call);
    return out;
  }
  // `brief()` of every call.
  std::vector<std::string> briefs() const {
    std::vector<std::string> out;
    for (const EngineCall& call : calls()) out.push_back(call.brief());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<EngineCall> calls_;
};

// One answer of the cloud service to an upload: its words, timed from the utterance's first sample,
// or an error text (the real engine's begin with "cloud: "), given after `delay`.
struct CloudAnswer {
  Result<std::vector<SttWord>> outcome = std::vector<SttWord>{};
  std::chrono::milliseconds delay{0};

  static CloudAnswer words(std::vector<SttWord> words, std::chrono::milliseconds delay = {}) {
    return {std::move(words), delay};
  }
  static CloudAnswer error(std::string text, std::chrono::milliseconds delay = {}) {
    return {make_error(std::move(text)), delay};
  }
};

struct FakeCloudBatchOptions {
  FakeWait wait;                 // receives each scripted delay; none returns at once
  std::shared_ptr<CallLog> log;  // a log of its own when none is given
  std::string name = "cloud";
};

// The cloud batch engine. `transcribe` answers the scripted answers in order (a service that heard
// nothing once they run out), word times moved by `offset_ms` and confidence 1.0; `transcribe_text`
// answers "" without a request; `warm` and `probe` are requests that report nothing.
class FakeCloudBatchEngine final : public SpeechEngine {
 public:
  explicit FakeCloudBatchEngine(CloudRoute route, FakeCloudBatchOptions options = {})
      : route_(std::move(route)), options_(std::move(options)) {
    if (!options_.log) options_.log = std::make_shared<CallLog>();
  }

  void script(CloudAnswer answer) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(answer));
  }

  const CloudRoute& route() const { return route_; }
  std::vector<EngineCall> calls() const { return options_.log->calls_of(options_.name); }
  // The requests the service would have received: uploads, warm-ups and probes.
  std::size_t requests() const {
    std::size_t n = 0;
    for (const EngineCall& call : calls())
      if (call.op == EngineOp::Transcribe || call.op == EngineOp::Warm || call.op == EngineOp::Probe) ++n;
    return n;
  }

  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override {
    record(EngineOp::Transcribe, samples.size(), prompt, offset_ms);
    CloudAnswer answer;
    {
      std::lock_guard lock(mutex_);
      if (!script_.empty()) {
        answer = std::move(script_.front());
        script_.pop_front();
      }
    }
    if (options_.wait && answer.delay.count() > 0) options_.wait(answer.delay);
    if (!answer.outcome) return make_error(answer.outcome.error());
    std::vector<SttWord> words = std::move(answer.outcome).value();
    for (SttWord& word : words) {
      word.start_ms += offset_ms;
      word.end_ms += offset_ms;
      word.confidence = 1.0f;
    }
    return words;
  }
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override {
    record(EngineOp::TranscribeText, samples.size(), prompt, 0);
    return std::string();
  }
  void warm() override { record(EngineOp::Warm); }
  bool is_local() override {
    record(EngineOp::IsLocal);
    return false;
  }
  std::optional<FallbackNotice> take_fallback_notice() override {
    record(EngineOp::TakeFallbackNotice);
    return std::nullopt;
  }
  void probe() override { record(EngineOp::Probe); }

 private:
  void record(EngineOp op, std::size_t samples = 0, const std::optional<std::string>& prompt = std::nullopt,
              std::uint64_t offset_ms = 0) {
    options_.log->record({options_.name, op, samples, prompt, offset_ms});
  }

  const CloudRoute route_;
  FakeCloudBatchOptions options_;
  std::mutex mutex_;
  std::deque<CloudAnswer> script_;
};

struct FakeHedgedOptions {
  std::chrono::milliseconds budget{1200};
  FakeNow now;                   // how the engine times the cloud; none reads a clock that never moves
  std::shared_ptr<CallLog> log;  // a log of its own when none is given
  std::string name = "hedged";
};

// The hedged cloud engine over a cloud and a local engine. `transcribe` asks the cloud, then the
// local engine, and returns the cloud's words when they are not empty and came within the budget
// (recording a notice with the cloud's time, which also becomes the last provider time), else the
// local engine's answer unchanged (recording a notice with the reason, the last provider time 0).
// While the breaker is open it tells the sink, asks only the local engine and leaves the last
// provider time alone. Each `transcribe` replaces the notice; `take_fallback_notice` hands it out
// once. `transcribe_text` is the local engine's; `warm` warms the cloud, then the local engine;
// `is_local` and `probe` are the cloud's.
class FakeHedgedCloudEngine final : public SpeechEngine {
 public:
  FakeHedgedCloudEngine(SharedSpeechEngine cloud, SharedSpeechEngine local, CloudNoticeSink notice_sink,
                        FakeHedgedOptions options = {})
      : cloud_(std::move(cloud)), local_(std::move(local)), sink_(std::move(notice_sink)),
        options_(std::move(options)) {
    if (!options_.log) options_.log = std::make_shared<CallLog>();
    if (!options_.now) options_.now = [] { return std::chrono::milliseconds{0}; };
  }

  void set_breaker_open(bool open) {
    std::lock_guard lock(mutex_);
    breaker_open_ = open;
  }
  std::vector<EngineCall> calls() const { return options_.log->calls_of(options_.name); }

  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override {
    record(EngineOp::Transcribe, samples.size(), prompt, offset_ms);
    bool open = false;
    {
      std::lock_guard lock(mutex_);
      open = breaker_open_;
    }
    if (open) {
      if (sink_) sink_(kCircuitOpenNotice);
      keep_notice(fallback_notice(std::string(kCircuitOpenReason)));
      return local_->transcribe(samples, prompt, offset_ms);
    }

    const std::chrono::milliseconds asked = options_.now();
    Result<std::vector<SttWord>> cloud = cloud_->transcribe(samples, prompt, offset_ms);
    const std::chrono::milliseconds took = options_.now() - asked;
    Result<std::vector<SttWord>> local = local_->transcribe(samples, prompt, offset_ms);

    std::string reason;
    if (took > options_.budget) {
      reason = "cloud exceeded the " + std::to_string(options_.budget.count()) +
               " ms budget — local result landed (late cloud discarded)";
    } else if (!cloud) {
      reason = "stt backend: " + cloud.error();
    } else if (cloud->empty()) {
      reason = "cloud returned an empty transcript — local result landed";
    } else {
      const auto cloud_ms = static_cast<std::uint64_t>(took.count());
      set_last_provider_ms(cloud_ms);
      keep_notice(FallbackNotice{1, cloud_ms, std::string(kCloudEngineLabel), std::nullopt});
      return cloud;
    }
    set_last_provider_ms(0);
    keep_notice(fallback_notice(std::move(reason)));
    return local;
  }
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override {
    record(EngineOp::TranscribeText, samples.size(), prompt, 0);
    return local_->transcribe_text(samples, prompt);
  }
  void warm() override {
    record(EngineOp::Warm);
    cloud_->warm();
    local_->warm();
  }
  bool is_local() override {
    record(EngineOp::IsLocal);
    return cloud_->is_local();
  }
  std::optional<FallbackNotice> take_fallback_notice() override {
    record(EngineOp::TakeFallbackNotice);
    std::lock_guard lock(mutex_);
    return std::exchange(notice_, std::nullopt);
  }
  void probe() override {
    record(EngineOp::Probe);
    cloud_->probe();
  }

 private:
  static FallbackNotice fallback_notice(std::string reason) {
    return FallbackNotice{0, 0, std::string(kLocalHedgeLabel), std::move(reason)};
  }
  void keep_notice(FallbackNotice notice) {
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
  }
  void record(EngineOp op, std::size_t samples = 0, const std::optional<std::string>& prompt = std::nullopt,
              std::uint64_t offset_ms = 0) {
    options_.log->record({options_.name, op, samples, prompt, offset_ms});
  }

  const SharedSpeechEngine cloud_;
  const SharedSpeechEngine local_;
  const CloudNoticeSink sink_;
  FakeHedgedOptions options_;
  std::mutex mutex_;
  bool breaker_open_ = false;
  std::optional<FallbackNotice> notice_;
};

}  // namespace quillon::test
