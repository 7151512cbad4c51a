// Cuts a continuous stream of 16 kHz mono samples into utterances. Each 32 ms frame is judged by two
// detectors: the speech probability of a voice-activity model, and an adaptive loudness floor that
// follows the room's background level, so that a noisy room does not hold an utterance open and a
// quiet one does not cut it short.
//
// Outside an utterance frames wait in a short pre-roll; three speech frames in a row open an utterance
// that reaches back over the pre-roll. Inside, every frame is kept until a run of silent frames of the
// configured length ends it, or it grows to about 30 s and is cut. Times are frame numbers times
// 32 ms, counted from the segmenter's creation. One segmenter belongs to one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "util/result.h"
#include "vad/speech_probability.h"

namespace quillon {

struct SpeechSegment {
  std::vector<float> samples;  // 16 kHz mono
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;

  friend bool operator==(const SpeechSegment&, const SpeechSegment&) = default;
};

class VadSegmenter {
 public:
  static constexpr std::size_t kFrameSamples = SpeechProbability::kFrameSamples;
  static constexpr std::uint64_t kFrameMs = 32;
  static constexpr std::size_t kPreRollFrames = 15;
  static constexpr std::uint32_t kStartRun = 3;
  static constexpr float kStartThreshold = 0.4f;
  static constexpr float kInitialNoiseFloor = 0.002f;
  // An utterance whose buffer holds this much when a frame arrives ends with that frame.
  static constexpr std::size_t kHardCutSamples = 479'488;
  // Kept after the last speech frame of a segment (352 ms): the word's fading end.
  static constexpr std::size_t kTailSamples = 5'632;
  // Speech spans up to this long are dropped.
  static constexpr std::uint64_t kMaxDroppedSpanMs = 199;

  VadSegmenter(std::unique_ptr<SpeechProbability> source, std::uint64_t end_silence_ms);

  // Adds samples of any count; a frame is judged as soon as it is complete. Answers the segments
  // that ended during this call, in order.
  std::vector<SpeechSegment> push(std::span<const float> samples);

  bool in_utterance() const { return in_utterance_; }
  std::uint64_t start_frame() const { return start_frame_; }
  std::uint64_t last_speech_frame() const { return last_speech_frame_; }
  std::uint64_t last_extended_frame() const { return last_extended_frame_; }
  std::uint32_t silent_run() const { return silent_run_; }
  // The current utterance's samples, from its start frame on; whole frames only.
  std::span<const float> utterance() const { return utterance_; }
  // The length a segment of the current utterance would have if it ended now.
  std::size_t utterance_segment_samples() const;

  // Ends the current utterance without a segment and hands over its buffer; the next utterance again
  // needs three speech frames of its own.
  std::vector<float> take_utterance();

  std::uint64_t frames_processed() const { return frames_; }
  std::uint32_t end_silence_frames() const { return end_silence_frames_; }
  float noise_floor() const { return noise_floor_; }

 private:
  bool process_frame(SpeechSegment& segment);
  std::vector<float> end_utterance();

  std::unique_ptr<SpeechProbability> source_;
  std::array<float, kFrameSamples> frame_{};
  std::size_t frame_fill_ = 0;
  std::uint64_t frames_ = 0;

  // The pre-roll, a ring of whole frames: `pre_roll_count_` frames from `pre_roll_head_` on.
  std::array<float, kPreRollFrames * kFrameSamples> pre_roll_{};
  std::size_t pre_roll_head_ = 0;
  std::size_t pre_roll_count_ = 0;

  std::vector<float> utterance_;
  bool in_utterance_ = false;
  std::uint64_t start_frame_ = 0;
  std::uint64_t last_speech_frame_ = 0;
  std::uint64_t last_strong_frame_ = 0;
  std::uint64_t last_extended_frame_ = 0;
  std::uint32_t speech_run_ = 0;
  std::uint32_t silent_run_ = 0;
  std::uint32_t end_silence_frames_ = 0;
  float noise_floor_ = kInitialNoiseFloor;
};

// A segmenter judging frames with the built-in Silero model (loaded on first use).
Result<VadSegmenter> make_silero_segmenter(std::uint64_t end_silence_ms);

// The loudness floor after a frame of loudness `rms` and speech probability `probability`: it falls
// fast (30 % per frame, not below 0.0005) under quieter audio and rises slowly (0.5 % per frame, not
// above 0.01) under steady sound that is not speech and not much louder than the floor.
float next_noise_floor(float floor, float rms, float probability);

// The exact sample count of a segment: from the start frame to the later of the last speech and the
// last extended frame, plus the tail (a negative span counts as none).
std::size_t segment_sample_count(std::uint64_t start_frame, std::uint64_t last_speech_frame,
                                 std::uint64_t last_extended_frame);

// `samples` cut to `count`, or padded with zeros up to it.
std::vector<float> fit_samples(std::vector<float> samples, std::size_t count);

}  // namespace quillon
