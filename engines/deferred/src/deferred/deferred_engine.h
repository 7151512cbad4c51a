// The speech engine that listening runs on while the real one is still being prepared. Audio is
// captured and cut at once; the first final decode waits for the prepared engine (at most two minutes
// per call), and from then on every operation goes straight to it. Partial decodes never wait: they
// answer empty text until the engine is there.
//
// The preparing thread holds the sending end of a one-shot channel and sends its one result, the
// engine or the error text. The first `transcribe` to receive it stores it for good.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "concurrency/channel.h"
#include "concurrency/named_mutex.h"
#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

// What the preparing thread sends: the prepared engine, or the preparation's error text.
using EngineLoadResult = Result<SharedSpeechEngine>;

inline constexpr const char* kEngineStillWarming = "the speech engine is still warming — try again in a moment";
inline constexpr const char* kDeferredUnresolved = "deferred decoder unresolved";

class DeferredEngine final : public SpeechEngine, public EngineReadiness {
 public:
  static constexpr std::chrono::milliseconds kLoadWait = std::chrono::seconds(120);

  // `load_wait` bounds each transcribe's wait for the result.
  explicit DeferredEngine(Receiver<EngineLoadResult> receiver, std::chrono::milliseconds load_wait = kLoadWait);

  // Waits for the load (holding "deferred rx lock", so a second caller waits on the lock), then
  // forwards. Nothing within the wait, or a loader that ended without a result: kEngineStillWarming,
  // and a later call waits again. A failed load: its error text on every call.
  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override;
  // The loaded engine's answer; "" while loading and after a failed load.
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override;
  void warm() override { LocalEngineConstants::do_nothing(); }
  // False until an engine has loaded.
  bool is_local() override;
  std::optional<FallbackNotice> take_fallback_notice() override;
  void probe() override;

  // True once the load's result, engine or error, has been received.
  bool is_ready() const override { return resolved_.load(std::memory_order_acquire); }

 private:
  // The loaded engine, once resolved with one.
  SharedSpeechEngine loaded() const;

  NamedMutex<std::optional<Receiver<EngineLoadResult>>> receiver_;  // "deferred rx lock"
  const std::chrono::milliseconds load_wait_;
  // A write-once cell: written under "deferred rx lock" before `resolved_` is set, never after.
  std::optional<EngineLoadResult> load_result_;
  std::atomic<bool> resolved_{false};
};

}  // namespace quillon
