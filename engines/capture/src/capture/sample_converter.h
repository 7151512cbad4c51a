// Turns the interleaved buffers of a source at its own rate, channel count and format (16-bit integer
// or 32-bit float) into 16 kHz mono: the mean of each frame's channels, a 31-tap low-pass filter below
// the new Nyquist frequency when the source is faster than 16 kHz, and linear interpolation whose phase
// carries from one buffer to the next. At exactly 16 kHz samples pass through unchanged.
//
// Runs on the audio thread: `convert` never allocates, locks or blocks.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "audio/audio_input.h"

namespace quillon {

inline constexpr std::uint32_t kCaptureRate = 16000;

class SampleConverter {
 public:
  static constexpr std::size_t kTaps = 31;
  static constexpr std::size_t kHistory = 32;

  // `format` is I16 or F32; `channels` at least 1.
  SampleConverter(std::uint32_t rate, std::uint16_t channels, SampleFormat format);

  // Converts `buffer` (whole frames) and hands each output sample to `sink(float)`.
  template <typename Sink>
  void convert(const InputBuffer& buffer, Sink&& sink) {
    const std::byte* frame = buffer.bytes.data();
    const std::size_t frame_bytes = sample_bytes_ * channels_;
    for (std::size_t i = 0; i < buffer.frames; ++i, frame += frame_bytes) {
      const float mono = mean_of(frame);
      if (pass_through_) {
        sink(mono);
        continue;
      }
      float current = mono;
      if (filtered_) {
        history_[counter_ % kHistory] = mono;
        ++counter_;
        current = 0.0f;
        for (std::size_t j = 0; j < kTaps; ++j) {
          current += taps_[j] * history_[(counter_ - 1 - j) % kHistory];
        }
      }
      if (!primed_) {
        previous_ = current;
        primed_ = true;
        continue;
      }
      while (phase_ < 1.0) {
        sink(previous_ + (current - previous_) * static_cast<float>(phase_));
        phase_ += step_;
      }
      phase_ -= 1.0;
      previous_ = current;
    }
  }

  double step() const { return step_; }
  bool passes_through() const { return pass_through_; }
  // The low-pass coefficients; empty at 16 kHz and below.
  std::span<const float> taps() const { return filtered_ ? std::span<const float>(taps_) : std::span<const float>(); }

 private:
  float mean_of(const std::byte* frame) const {
    float sum = 0.0f;
    if (is_i16_) {
      for (std::size_t c = 0; c < channels_; ++c) {
        std::int16_t value;
        std::memcpy(&value, frame + c * sizeof value, sizeof value);
        // 32767 rather than 32768: the most negative sample reads a little below -1.
        sum += static_cast<float>(value) / 32767.0f;
      }
    } else {
      for (std::size_t c = 0; c < channels_; ++c) {
        float value;
        std::memcpy(&value, frame + c * sizeof value, sizeof value);
        sum += value;
      }
    }
    return sum / static_cast<float>(channels_);
  }

  std::size_t channels_;
  std::size_t sample_bytes_;
  bool is_i16_;
  double step_;
  bool pass_through_;
  bool filtered_;
  std::array<float, kTaps> taps_{};
  std::array<float, kHistory> history_{};
  std::uint64_t counter_ = 0;
  bool primed_ = false;
  float previous_ = 0.0f;
  double phase_ = 0.0;
};

}  // namespace quillon
