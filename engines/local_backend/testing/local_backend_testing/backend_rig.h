// Seams for running the backend's audio thread in tests: a started capture service that logs nothing, a speech probability that calls every
// audible frame speech, and a wait that counts the audio loop's turns so a test can tell when the
// thread has read what the microphone delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "capture/capture_service.h"
#include "local_backend/audio_loop.h"
#include "local_backend/backend_shared.h"
#include "vad/speech_probability.h"
#include "vad/vad_segmenter.h"

namespace quillon::test {

// The capture service over `input`, started, counting into `telemetry`, logging nothing.
inline std::unique_ptr<CaptureService> start_quiet_capture(AudioInput& input, CaptureTelemetry& telemetry) {
  CaptureServiceOptions options;
  options.telemetry = &telemetry;
  options.log = [](std::string_view) {};
  auto service = std::make_unique<CaptureService>(input, std::move(options));
  service->start();
  return service;
}

class AudibleIsSpeech final : public SpeechProbability {
 public:
  float score(std::span<const float, kFrameSamples> frame) override { return rms_of(frame) > 0.001f ? 0.9f : 0.0f; }
};

inline Result<VadSegmenter> audible_segmenter(std::uint64_t end_silence_ms) {
  return VadSegmenter(std::make_unique<AudibleIsSpeech>(), end_silence_ms);
}

// Counts the audio loop's turns; each turn then waits as the program's does.
class TurnCounter {
 public:
  AudioWait wait() {
    return [this](WakeSemaphore& wake, std::chrono::milliseconds at_most) {
      {
        std::lock_guard lock(mutex_);
        ++entered_;
      }
      turned_.notify_all();
      (void)wake.try_acquire_for(at_most);
      std::lock_guard lock(mutex_);
      ++left_;
    };
  }

  // Blocks until the loop has begun `count` turns in all.
  void wait_for(std::uint64_t count) {
    std::unique_lock lock(mutex_);
    turned_.wait(lock, [&] { return entered_ >= count; });
  }

  // Called after delivering audio (which wakes the loop): blocks until a turn whose wait ended after
  // this call has run to its end, so everything delivered before has been read.
  void wait_for_a_whole_turn() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = left_ + 2;
    turned_.wait(lock, [&] { return entered_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable turned_;
  std::uint64_t entered_ = 0;
  std::uint64_t left_ = 0;
};

}  // namespace quillon::test
