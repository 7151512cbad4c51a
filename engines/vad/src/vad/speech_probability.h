// Where the segmenter's per-frame speech probability comes from. One instance belongs to one segmenter
// and sees every frame of its stream in order, so it may keep recurrent state between calls.
#pragma once

#include <cstddef>
#include <span>

namespace quillon {

class SpeechProbability {
 public:
  // 32 ms at 16,000 samples per second.
  static constexpr std::size_t kFrameSamples = 512;

  virtual ~SpeechProbability() = default;

  // The probability, in [0, 1], that `frame` (mono, 16 kHz, following the previous call's frame)
  // holds speech. Never fails: a source that cannot judge a frame calls it silence.
  virtual float score(std::span<const float, kFrameSamples> frame) = 0;
};

}  // namespace quillon
