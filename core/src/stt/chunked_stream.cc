/*
 * Buffers audio samples and has the speech engine transcribe them in slices. push only stores;
 * commit decodes a prefix of the buffer, and finish decodes the rest and hands over all words.
 * Positions count from the start of the stream, and the first buffered sample is number consumed_.
 */
#include "stt/chunked_stream.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quillon {

// Adds the prefix only once, so an already prefixed message passes through unchanged.
std::string stt_backend_error(const std::string& engine_error) {
  constexpr std::string_view kPrefix = "stt backend: ";
  if (std::string_view(engine_error).starts_with(kPrefix)) return engine_error;
  return std::string(kPrefix) + engine_error;
}

ChunkedStream::ChunkedStream(SharedSpeechEngine engine, std::optional<std::string> prompt, std::uint64_t base_offset_ms)
    : engine_(std::move(engine)), prompt_(std::move(prompt)), base_offset_ms_(base_offset_ms) {}

Result<std::vector<StreamUpdate>> ChunkedStream::push(std::span<const float> samples) {
  buffer_.insert(buffer_.end(), samples.begin(), samples.end());
  return std::vector<StreamUpdate>{};
}

Result<std::vector<StreamUpdate>> ChunkedStream::commit(std::uint64_t sample_position) {
  const std::uint64_t end = consumed_ + buffer_.size();
  const std::uint64_t target = std::min(end, sample_position);
  // Avoids unsigned wrap-around when the position was already consumed.
  const std::uint64_t count = target > consumed_ ? target - consumed_ : 0;
  if (count == 0) return std::vector<StreamUpdate>{};
  // A short slice waits for more audio unless the caller asks for everything buffered.
  if (sample_position < end && count < kMinChunkSamples) return std::vector<StreamUpdate>{};
  QUILLON_TRY_ASSIGN(std::vector<SttWord> chunk, decode_prefix(static_cast<std::size_t>(count)));
  // Copied, because chunk itself is moved into the update below.
  words_.insert(words_.end(), chunk.begin(), chunk.end());
  StreamUpdate update;
  update.committed = std::move(chunk);
  update.samples_pushed = consumed_;
  return std::vector<StreamUpdate>{std::move(update)};
}

Result<std::vector<SttWord>> ChunkedStream::finish() && {
  if (!buffer_.empty()) {
    QUILLON_TRY_ASSIGN(std::vector<SttWord> tail, decode_prefix(buffer_.size()));
    words_.insert(words_.end(), std::make_move_iterator(tail.begin()), std::make_move_iterator(tail.end()));
  }
  return std::move(words_);
}

Result<std::vector<SttWord>> ChunkedStream::decode_prefix(std::size_t count) {
  // Must be computed before consumed_ advances, as it is the start time of this slice.
  const std::uint64_t offset_ms = base_offset_ms_ + consumed_ / kSamplesPerMs;
  Result<std::vector<SttWord>> words =
      engine_->transcribe(std::span<const float>(buffer_.data(), count), prompt_, offset_ms);
  // On failure the buffer and consumed_ are untouched, so the same samples can be decoded again.
  if (!words) return make_error(stt_backend_error(words.error()));
  consumed_ += count;
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(count));
  return words;
}

}  // namespace quillon
