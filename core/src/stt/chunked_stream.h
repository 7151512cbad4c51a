// A one-shot speech engine run as a live session. The take's local shadow must look like the cloud
// stream to the code that merges the two, but the local engines decode a whole piece of audio at once;
// the chunker collects what is pushed and hands it to the engine in chunks of at least half a second,
// keeping every chunk's words on the take's clock.
//
// Thread-free: the caller's thread does every decode (a commit or the finish). An engine error leaves
// the audio buffered, so the next commit or the finish offers the same samples again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "stt/speech_engine.h"
#include "stt/streaming_session.h"
#include "util/result.h"

namespace quillon {

// An engine's error text as a live session shows it: "stt backend: {text}", the prefix written once
// however many layers pass the text on.
std::string stt_backend_error(const std::string& engine_error);

class ChunkedStream final : public StreamingSession {
 public:
  static constexpr std::uint64_t kMinChunkSamples = 8'000;  // 0.5 s
  static constexpr std::uint64_t kSamplesPerMs = 16;

  explicit ChunkedStream(SharedSpeechEngine engine, std::optional<std::string> prompt = std::nullopt,
                         std::uint64_t base_offset_ms = 0);

  // Buffers the samples; never decodes, never fails.
  Result<std::vector<StreamUpdate>> push(std::span<const float> samples) override;
  // Decodes the buffered audio up to `sample_position` when that is at least half a second, or when the
  // position covers everything buffered: one update with the chunk's words, or none.
  Result<std::vector<StreamUpdate>> commit(std::uint64_t sample_position) override;
  // Decodes what is still buffered and answers every word of the session in order.
  Result<std::vector<SttWord>> finish() && override;

  std::uint64_t consumed() const { return consumed_; }
  std::size_t buffered() const { return buffer_.size(); }

 private:
  // Decodes the first `count` buffered samples; on success they leave the buffer.
  Result<std::vector<SttWord>> decode_prefix(std::size_t count);

  SharedSpeechEngine engine_;
  std::optional<std::string> prompt_;
  std::uint64_t base_offset_ms_;
  std::vector<float> buffer_;
  std::vector<SttWord> words_;
  std::uint64_t consumed_ = 0;
};

}  // namespace quillon
