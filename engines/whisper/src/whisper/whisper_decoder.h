// The local speech engine over a Whisper model in ggml format, run by whisper.cpp on the processor.
// One decode runs at a time per decoder, under "decoder state lock": `transcribe` waits for it,
// `transcribe_text` and `warm` never wait and answer empty text while another decode runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/named_mutex.h"
#include "stt/speech_engine.h"
#include "util/result.h"
#include "whisper/decode_backend.h"

namespace quillon {

class WhisperDecoder final : public SpeechEngine {
 public:
  // Loads the model file: refused before whisper.cpp runs when this processor lacks the instruction
  // baseline; otherwise fails with the bare failure description (callers add "whisper: "). The GPU is
  // asked for unless QUILLON_NO_GPU is set (to anything, also empty); flash attention is on. Logs
  // "decoder loaded: …".
  static Result<std::shared_ptr<WhisperDecoder>> load(std::string_view model_path);

  // A decoder over an opened backend, decoding on `threads` threads.
  WhisperDecoder(std::unique_ptr<DecodeBackend> backend, int threads);

  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override;
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override;
  // One text-only decode of a second of silence, its result dropped; logs "decoder warmed in …".
  void warm() override;
  bool is_local() override { return LocalEngineConstants::is_local(); }
  std::optional<FallbackNotice> take_fallback_notice() override {
    return LocalEngineConstants::take_fallback_notice();
  }
  void probe() override { LocalEngineConstants::do_nothing(); }

  int threads() const { return threads_; }

 private:
  // The text-only decode: "" at once when another decode holds the lock or it is poisoned; a failure
  // is the bare description.
  Result<std::string> decode_text(std::span<const float> samples, const std::optional<std::string>& prompt);

  NamedMutex<std::unique_ptr<DecodeBackend>> state_;
  int threads_;
};

// Compute threads for a decode: two processors are left to the rest of the program, and never fewer
// than 2 or more than 4 are used; 4 when the count of online processors is unknown.
int decode_thread_count(std::optional<long> online_processors);

// The number of online processors, when the system tells.
std::optional<long> online_processor_count();

// Audio shorter than one second is decoded as exactly one second: a copy padded with zeros at the end.
inline constexpr std::size_t kShortestDecode = 16000;

}  // namespace quillon
