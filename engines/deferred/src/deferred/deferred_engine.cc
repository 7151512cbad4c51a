/*
 * Forwards speech calls to an engine that arrives later over a one-shot channel. `transcribe`
 * alone receives the result, stores it under the receiver's lock and then publishes it through
 * `resolved_`. Partials, locality, fallback notices and probes go through `loaded()`, which never
 * blocks and gives null until an engine is there.
 */
#include "deferred/deferred_engine.h"

#include <stop_token>
#include <utility>

namespace quillon {

DeferredEngine::DeferredEngine(Receiver<EngineLoadResult> receiver, std::chrono::milliseconds load_wait)
    : receiver_("deferred rx lock", std::move(receiver)), load_wait_(load_wait) {}

SharedSpeechEngine DeferredEngine::loaded() const {
  if (!is_ready() || !load_result_->ok()) return nullptr;
  return load_result_->value();
}

Result<std::vector<SttWord>> DeferredEngine::transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& prompt,
                                                        std::uint64_t offset_ms) {
  if (!is_ready()) {
    auto receiver = receiver_.lock();
    // A caller that queued on the lock may find the result already stored; without this second
    // look it would meet the reset receiver and answer kDeferredUnresolved.
    if (!is_ready()) {
      if (!receiver->has_value()) return make_error(kDeferredUnresolved);
      const auto deadline = std::chrono::steady_clock::now() + load_wait_;
      std::optional<EngineLoadResult> result = (*receiver)->recv_until(std::stop_token(), deadline);
      if (!result) return make_error(kEngineStillWarming);
      load_result_ = std::move(*result);
      // Must follow the write above: the release pairs with the acquire in `is_ready`, so a reader
      // that sees true also sees the stored result.
      resolved_.store(true, std::memory_order_release);
      receiver->reset();
    }
  }
  QUILLON_TRY(*load_result_);
  return load_result_->value()->transcribe(samples, prompt, offset_ms);
}

Result<std::string> DeferredEngine::transcribe_text(std::span<const float> samples,
                                                    const std::optional<std::string>& prompt) {
  const SharedSpeechEngine engine = loaded();
  if (!engine) return std::string();
  return engine->transcribe_text(samples, prompt);
}

bool DeferredEngine::is_local() {
  const SharedSpeechEngine engine = loaded();
  return engine && engine->is_local();
}

std::optional<FallbackNotice> DeferredEngine::take_fallback_notice() {
  const SharedSpeechEngine engine = loaded();
  if (!engine) return std::nullopt;
  return engine->take_fallback_notice();
}

void DeferredEngine::probe() {
  if (const SharedSpeechEngine engine = loaded()) engine->probe();
}

}  // namespace quillon
