// The one interface through which audio becomes words. An engine is a one-shot recogniser: it is
// given the samples of one utterance (or of a growing partial utterance) and answers with timed words
// or plain text. Engines are shared by reference count between the decode threads, the streaming
// take's shadow, the preload and the idle unloader, and may be called from any thread at once; each
// local engine serialises its own decodes.
//
// Samples are 32-bit float, mono, 16,000 per second, nominally in [-1, 1], of any length (also
// zero). An engine's error is one line that starts with its own area prefix ("whisper: ",
// "model: ", "ort: ", "cloud: "); callers show or log it unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillon {

// One recognised word, on the caller's timeline.
struct SttWord {
  std::string text;  // with its punctuation; local engines leave no leading space and no empty text
  std::uint64_t start_ms = 0;  // the offset given to transcribe plus the word's place in the samples
  std::uint64_t end_ms = 0;
  float confidence = 1.0f;  // 0..1; 1.0 when the engine has none per word

  friend bool operator==(const SttWord&, const SttWord&) = default;
};

// Which engine answered the last request of the hedged cloud engine, and why; handed out once.
struct FallbackNotice {
  std::uint64_t kind = 0;    // 0 or 1
  std::uint64_t number = 0;  // meaningful when kind is 1
  std::string engine;        // the engine label
  std::optional<std::string> reason;

  friend bool operator==(const FallbackNotice&, const FallbackNotice&) = default;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // A full decode with word timing; an utterance with nothing recognised is an empty list.
  virtual Result<std::vector<SttWord>> transcribe(std::span<const float> samples,
                                                  const std::optional<std::string>& prompt,
                                                  std::uint64_t offset_ms) = 0;
  // Live partial text. Never queues behind a running decode of the same engine: a busy engine answers
  // "" at once, and so does text with no letter and no digit.
  virtual Result<std::string> transcribe_text(std::span<const float> samples,
                                              const std::optional<std::string>& prompt) = 0;
  // Readies the engine for a fast first decode; failures inside are dropped.
  virtual void warm() = 0;
  virtual bool is_local() = 0;
  virtual std::optional<FallbackNotice> take_fallback_notice() = 0;
  // Checks that the engine's service answers; reports nothing.
  virtual void probe() = 0;
};

using SharedSpeechEngine = std::shared_ptr<SpeechEngine>;

// The operations that are constant for the two local engines (and the deferred engine's `warm`).
struct LocalEngineConstants {
  static bool is_local() { return true; }
  static std::optional<FallbackNotice> take_fallback_notice() { return std::nullopt; }
  static void do_nothing() {}
};

// Whether the engine behind an interface has finished loading; a loaded engine always is.
class EngineReadiness {
 public:
  virtual ~EngineReadiness() = default;
  virtual bool is_ready() const { return true; }
};

}  // namespace quillon
