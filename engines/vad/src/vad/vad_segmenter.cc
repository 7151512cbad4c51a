/*
 * Samples are gathered into whole frames, and each full frame passes once through a state machine
 * that scores it, updates the noise floor and refreshes the run counters and last-frame indices.
 * The frame then goes either into the pre-roll ring or onto the open utterance. The counters
 * decide within the same step whether an utterance opens or ends, so they must be updated before
 * the buffers are handled. The indices fix the times and length of the segment.
 */
#include "vad/vad_segmenter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "vad/silero_vad.h"

namespace quillon {

namespace {

// Inside an utterance a frame is speech only when the model is this sure and the frame stands out of
// the noise floor by the factor below.
constexpr float kContinueThreshold = 0.5f;
constexpr float kSpeechOverFloor = 2.0f;
// A frame this likely to be speech, shortly after a strong one, still belongs to the word's tail.
constexpr float kExtendThreshold = 0.4f;
constexpr std::uint64_t kMaxExtendGap = 16;

constexpr float kFloorMin = 0.0005f;
constexpr float kFloorMax = 0.01f;

std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

float next_noise_floor(float floor, float rms, float probability) {
  if (rms < floor) return std::max(0.3f * rms + 0.7f * floor, kFloorMin);
  // Possible speech and sudden loud sound leave the floor alone; otherwise speech would raise the
  // very level it is measured against.
  if (probability < 0.3f && rms < 3.0f * floor) return std::min(0.005f * rms + 0.995f * floor, kFloorMax);
  return floor;
}

std::size_t segment_sample_count(std::uint64_t start_frame, std::uint64_t last_speech_frame,
                                 std::uint64_t last_extended_frame) {
  // The difference leaves out the later frame itself, so the first 512 tail samples cover it. From
  // start 10 to frame 30 that is 20 * 512 + 5632 = 15,872 samples.
  const std::uint64_t span = saturating_sub(std::max(last_speech_frame, last_extended_frame), start_frame);
  return static_cast<std::size_t>(span) * VadSegmenter::kFrameSamples + VadSegmenter::kTailSamples;
}

std::vector<float> fit_samples(std::vector<float> samples, std::size_t count) {
  samples.resize(count, 0.0f);
  return samples;
}

// Rounds the end silence up to whole frames: 700 ms gives (700 + 31) / 32 = 22, 705 ms gives 23.
VadSegmenter::VadSegmenter(std::unique_ptr<SpeechProbability> source, std::uint64_t end_silence_ms)
    : source_(std::move(source)),
      end_silence_frames_(static_cast<std::uint32_t>((end_silence_ms + kFrameMs - 1) / kFrameMs)) {}

std::vector<SpeechSegment> VadSegmenter::push(std::span<const float> samples) {
  std::vector<SpeechSegment> segments;
  while (!samples.empty()) {
    const std::size_t take = std::min(samples.size(), kFrameSamples - frame_fill_);
    std::copy_n(samples.begin(), take, frame_.begin() + static_cast<std::ptrdiff_t>(frame_fill_));
    frame_fill_ += take;
    samples = samples.subspan(take);
    // An incomplete frame stays in `frame_` for the next call, so chunk sizes do not affect the
    // result.
    if (frame_fill_ < kFrameSamples) break;
    frame_fill_ = 0;
    SpeechSegment segment;
    if (process_frame(segment)) segments.push_back(std::move(segment));
  }
  return segments;
}

bool VadSegmenter::process_frame(SpeechSegment& segment) {
  const std::uint64_t i = frames_;
  const float p = source_->score(frame_);
  double energy = 0.0;
  for (const float s : frame_) energy += static_cast<double>(s) * s;
  const auto rms = static_cast<float>(std::sqrt(energy / kFrameSamples));

  noise_floor_ = next_noise_floor(noise_floor_, rms, p);
  // The floor never drops below 0.0005, so inside an utterance a frame needs an rms of at least
  // 0.001, and pure zeros never count as speech.
  const bool speech = in_utterance_ ? rms >= kSpeechOverFloor * noise_floor_ && p >= kContinueThreshold
                                    : p >= kStartThreshold;
  frames_ = i + 1;

  // Loudness is ignored here: a frame too quiet to be speech can still lengthen the samples kept,
  // while `end_ms` stays at the last speech frame.
  if (p >= kContinueThreshold) {
    last_strong_frame_ = last_extended_frame_ = i;
  } else if (in_utterance_ && p >= kExtendThreshold && saturating_sub(i, last_strong_frame_) <= kMaxExtendGap) {
    last_extended_frame_ = i;
  }

  if (speech) {
    last_speech_frame_ = i;
    ++speech_run_;
    silent_run_ = 0;
  } else {
    speech_run_ = 0;
    ++silent_run_;
  }

  if (!in_utterance_) {
    // A full ring drops its oldest frame first. With head 0 and count 15, head becomes 1, count
    // 14, and the new frame lands in slot (1 + 14) % 15 = 0.
    if (pre_roll_count_ == kPreRollFrames) {
      pre_roll_head_ = (pre_roll_head_ + 1) % kPreRollFrames;
      --pre_roll_count_;
    }
    const std::size_t slot = (pre_roll_head_ + pre_roll_count_) % kPreRollFrames;
    std::copy(frame_.begin(), frame_.end(), pre_roll_.begin() + static_cast<std::ptrdiff_t>(slot * kFrameSamples));
    ++pre_roll_count_;
    if (speech_run_ >= kStartRun) {
      in_utterance_ = true;
      // The ring already holds frame i, hence the minus one: i = 22 with 15 frames starts at 8.
      start_frame_ = saturating_sub(i, pre_roll_count_ - 1);
      utterance_.clear();
      for (std::size_t k = 0; k < pre_roll_count_; ++k) {
        const auto* first = pre_roll_.data() + ((pre_roll_head_ + k) % kPreRollFrames) * kFrameSamples;
        utterance_.insert(utterance_.end(), first, first + kFrameSamples);
      }
      pre_roll_head_ = pre_roll_count_ = 0;
    }
    // The opening frame was copied from the ring, so going on would append it twice.
    return false;
  }

  const std::size_t held = utterance_.size();
  utterance_.insert(utterance_.end(), frame_.begin(), frame_.end());
  if (held >= kHardCutSamples) {
    segment.start_ms = start_frame_ * kFrameMs;
    segment.end_ms = (i + 1) * kFrameMs;
  } else if (silent_run_ >= end_silence_frames_) {
    segment.start_ms = start_frame_ * kFrameMs;
    segment.end_ms = (last_speech_frame_ + 1) * kFrameMs;
    if (saturating_sub(segment.end_ms, segment.start_ms) <= kMaxDroppedSpanMs) {
      end_utterance();
      return false;
    }
  } else {
    return false;
  }
  const std::size_t count = utterance_segment_samples();
  // After a hard cut the tail outruns the buffer: 937 * 512 + 5632 = 485,376 samples are wanted,
  // 938 * 512 = 480,256 are held, and 5,120 zeros follow.
  segment.samples = fit_samples(end_utterance(), count);
  return true;
}

std::size_t VadSegmenter::utterance_segment_samples() const {
  return segment_sample_count(start_frame_, last_speech_frame_, last_extended_frame_);
}

std::vector<float> VadSegmenter::take_utterance() {
  // Ending here regardless would wipe the pre-roll and speech run of an utterance about to open.
  if (!in_utterance_) return {};
  return end_utterance();
}

std::vector<float> VadSegmenter::end_utterance() {
  in_utterance_ = false;
  // After a cut in the middle of speech the run is still counting; the next utterance must earn its
  // own start rather than open on the very next frame.
  speech_run_ = 0;
  pre_roll_head_ = pre_roll_count_ = 0;
  return std::exchange(utterance_, {});
}

Result<VadSegmenter> make_silero_segmenter(std::uint64_t end_silence_ms) {
  QUILLON_TRY_ASSIGN(std::shared_ptr<const SileroModel> model, SileroModel::shared());
  return VadSegmenter(std::make_unique<SileroVad>(std::move(model)), end_silence_ms);
}

}  // namespace quillon
