// The local backend's audio thread: attaches to the capture service, reads its 16 kHz samples,
// publishes the input level, cuts utterances with the segmenter, asks for partial decodes while the
// user speaks and for a speculative final when a pause begins, cuts the utterance on a decoder
// request, and hands utterances to `ql-finals`. It never waits for a decoder.
//
// One AudioLoop is one attachment; `pass` is one turn of the thread's loop, so tests can run the turns
// themselves. Destroying the loop detaches from the capture service and drops its senders, which ends
// the two decode threads once their queues are empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <unordered_set>
#include <vector>

#include "capture/capture_service.h"
#include "concurrency/channel.h"
#include "local_backend/backend_shared.h"
#include "local_backend/finals_item.h"
#include "local_backend/ingest_item.h"
#include "stt/speech_engine.h"
#include "util/result.h"
#include "vad/vad_segmenter.h"

namespace quillon {

struct AudioLoopParts {
  IngestSender ingest;
  Sender<FinalsItem> finals;
  PartialSender partials;
  Receiver<std::uint64_t> requests;  // FlushIds of decoder requests
  std::shared_ptr<BackendShared> shared;
  std::shared_ptr<const EngineReadiness> readiness;
  std::uint64_t end_silence_ms = 700;
  bool trace = false;
  bool speculative_enabled = false;  // the final engine runs locally
};

using SegmenterFactory = std::function<Result<VadSegmenter>(std::uint64_t end_silence_ms)>;
// Waits on `wake` for at most `at_most`.
using AudioWait = std::function<void(WakeSemaphore& wake, std::chrono::milliseconds at_most)>;

struct AudioLoopHooks : BackendHooks {
  SegmenterFactory segmenter = make_silero_segmenter;
  AudioWait wait = [](WakeSemaphore& wake, std::chrono::milliseconds at_most) { (void)wake.try_acquire_for(at_most); };
  std::optional<float> min_rms;  // none: min_rms()
};

// Told while listening goes on without a microphone, and when it is back.
inline constexpr std::string_view kMicrophoneLostHint =
    "the microphone went away \u2014 listening resumes when it is back";
inline constexpr std::string_view kMicrophoneBackHint = "the microphone is back \u2014 listening again";

// Told when a flush waits for a speech engine that is still loading.
inline constexpr std::string_view kWarmingFlushNote =
    "the speech engine is still warming \u2014 your words will land when it is ready";

class AudioLoop {
 public:
  static constexpr std::size_t kLevelSamples = 800;                 // 50 ms
  static constexpr std::size_t kPartialWindowSamples = 96'000;      // 6 s
  static constexpr std::uint32_t kPauseFrames = 10;                 // 320 ms
  static constexpr std::chrono::milliseconds kPartialEvery{250};
  static constexpr std::chrono::milliseconds kPartialEverySlowly{500};
  static constexpr std::uint32_t kUnchangedBeforeSlowing = 3;
  static constexpr std::uint64_t kSpeculativeSpanMs = 200;
  // The longest wait for audio between passes, on the subscription's semaphore or, once another
  // subscriber took the microphone, on the loop's own.
  static constexpr std::chrono::milliseconds kAudioWait{200};
  // While the stream is gone, how often the loop attaches again (each attach opens the source afresh).
  static constexpr std::chrono::milliseconds kReattachEvery{1000};
  // A flush with no sample since the previous one, after at least this long, is a silent microphone
  // rather than a take too short to have heard anything.
  static constexpr std::chrono::milliseconds kNoAudioAfter{1000};

  // Attaches and makes the segmenter. On failure the ingest channel hears `Failed` and the answer is
  // null. When the stream fails later (the source or the sound server went away) the loop tells the
  // ingest channel (`Notice`), keeps answering decoder requests and attaches again every
  // kReattachEvery until the microphone is back.
  static std::unique_ptr<AudioLoop> attach(AudioLoopParts parts, const CaptureClient& capture, AudioLoopHooks hooks);
  // The same with the capture service's answer already in hand; `capture`, when given, is where a lost
  // stream attaches again.
  static std::unique_ptr<AudioLoop> begin(AudioLoopParts parts, AttachReply reply, AudioLoopHooks hooks,
                                          std::optional<CaptureClient> capture = std::nullopt);

  ~AudioLoop();
  AudioLoop(const AudioLoop&) = delete;
  AudioLoop& operator=(const AudioLoop&) = delete;

  // One turn: wait for audio (or a wake), read, segment, request decodes, serve decoder requests.
  // False once the stop flag (or `stop`) is seen.
  bool pass(std::stop_token stop = {});

  const VadSegmenter& segmenter() const { return *segmenter_; }

 private:
  AudioLoop(AudioLoopParts parts, CaptureAttachment attachment, AudioLoopHooks hooks,
            std::optional<CaptureClient> capture);

  bool stopping(const std::stop_token& stop) const { return parts_.shared->stop.load() || stop.stop_requested(); }
  void wait_for_audio();
  void boundary();
  void send(IngestItem item) const { (void)parts_.ingest.send(std::move(item)); }
  void send_decode(FinalsItem item);
  void publish_level(std::span<const float> samples);
  void request_partial();
  void request_speculative();
  void serve_decoder_request(std::uint64_t flush_id);
  void serve_decoder_requests();
  // The stream failed: detach, tell the user, and wait on a semaphore of the loop's own.
  void microphone_lost();
  // One turn while the stream is gone: answer requests, attach again when it is time.
  bool pass_without_microphone(const std::stop_token& stop);
  void take_attachment(CaptureAttachment attachment);

  AudioLoopParts parts_;
  AudioLoopHooks hooks_;
  float min_rms_;
  std::optional<CaptureClient> capture_;
  std::uint64_t attach_id_;
  CaptureSubscription subscription_;
  bool microphone_gone_ = false;
  std::chrono::steady_clock::time_point next_attach_;
  // Samples read since the attach or the last decoder request, and since when that count runs.
  std::uint64_t samples_since_request_ = 0;
  std::chrono::steady_clock::time_point counting_since_;
  std::shared_ptr<WakeSemaphore> wake_;
  bool own_wake_ = false;  // the subscription went stale and the loop paces itself
  std::optional<VadSegmenter> segmenter_;

  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_partial_;
  std::vector<float> buffer_;
  double level_sum_ = 0.0;
  std::size_t level_count_ = 0;
  bool first_audio_logged_;
  bool was_in_utterance_ = false;
  std::optional<std::pair<std::uint64_t, std::size_t>> last_speculative_;  // end ms, sample count
  std::unordered_set<std::uint64_t> pending_told_;  // FlushIds already answered with FlushPending
};

}  // namespace quillon
