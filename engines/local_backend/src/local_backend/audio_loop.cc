/*
 * Runs the turns of the audio thread: each `pass` waits on a semaphore, reads the captured samples
 * into `buffer_`, feeds them to the segmenter and turns what comes out into messages. Finals,
 * speculative decodes and flushes leave through `send_decode`, partials through their own channel,
 * and levels, notices and failures through the ingest channel. The shared state holds the stop
 * flag, the semaphore a stop releases, and the decode counters. A failed stream switches `pass` to
 * `pass_without_microphone` until `take_attachment` switches it back. `begin` fills `segmenter_`
 * before handing out a loop, since every turn relies on it.
 */
#include "local_backend/audio_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

#include "audio/audio_input.h"
#include "capture/min_rms.h"

namespace quillon {
namespace {

// Capture errors other than a missing device keep the layer's text behind this.
constexpr std::string_view kCapturePrefix = "audio capture: ";

std::string capture_failure_text(const std::string& error) {
  if (error == kNoInputDevice) return error;
  return std::string(kCapturePrefix) + error;
}

std::uint64_t frame_ms(std::uint64_t frame) { return frame * VadSegmenter::kFrameMs; }

}  // namespace

std::unique_ptr<AudioLoop> AudioLoop::attach(AudioLoopParts parts, const CaptureClient& capture, AudioLoopHooks hooks) {
  return begin(std::move(parts), capture.attach(), std::move(hooks), capture);
}

std::unique_ptr<AudioLoop> AudioLoop::begin(AudioLoopParts parts, AttachReply reply, AudioLoopHooks hooks,
                                            std::optional<CaptureClient> capture) {
  if (!reply) {
    (void)parts.ingest.send(IngestItem{IngestItem::Failed{capture_failure_text(reply.error())}});
    return nullptr;
  }
  // Built before the segmenter on purpose: if making the segmenter fails, the early return
  // destroys the loop, and its destructor detaches from the capture service.
  std::unique_ptr<AudioLoop> loop(
      new AudioLoop(std::move(parts), std::move(reply).value(), std::move(hooks), std::move(capture)));
  Result<VadSegmenter> segmenter = loop->hooks_.segmenter(loop->parts_.end_silence_ms);
  if (!segmenter) {
    loop->send(IngestItem{IngestItem::Failed{segmenter.error()}});
    return nullptr;
  }
  loop->segmenter_.emplace(std::move(segmenter).value());
  return loop;
}

// Members initialize in the order the class declares them. `min_rms_` and the clock readings use
// `hooks_`, and `wake_` uses `subscription_`, so those two must stay declared ahead of their
// users. Without tracing, `first_audio_logged_` starts out true, which silences the first-chunk
// line.
AudioLoop::AudioLoop(AudioLoopParts parts, CaptureAttachment attachment, AudioLoopHooks hooks,
                     std::optional<CaptureClient> capture)
    : parts_(std::move(parts)),
      hooks_(std::move(hooks)),
      min_rms_(hooks_.min_rms ? *hooks_.min_rms : min_rms()),
      capture_(std::move(capture)),
      attach_id_(attachment.attach_id),
      subscription_(std::move(attachment.subscription)),
      counting_since_(hooks_.clock()),
      wake_(subscription_.wake_semaphore()),
      started_(hooks_.clock()),
      last_partial_(started_),
      first_audio_logged_(!parts_.trace) {
  *parts_.shared->waker.lock() = wake_;
  buffer_.reserve(4096);
}

AudioLoop::~AudioLoop() {
  segmenter_.reset();
  subscription_.detach(attach_id_);
}

void AudioLoop::wait_for_audio() {
  if (!own_wake_ && !subscription_.current()) {
    // Another subscriber took the microphone; its audio wakes are not ours to take. Until the stop
    // that follows, the loop waits on a semaphore of its own, which the stop releases.
    own_wake_ = true;
    wake_ = std::make_shared<WakeSemaphore>(0);
    *parts_.shared->waker.lock() = wake_;
  }
  // The bound matters for stopping too: a stop that released the semaphore just before it was
  // swapped is still noticed through the flag when this wait ends.
  hooks_.wait(*wake_, kAudioWait);
}

bool AudioLoop::pass(std::stop_token stop) {
  if (microphone_gone_) return pass_without_microphone(stop);
  wait_for_audio();
  if (stopping(stop)) return false;

  // Read before the failure is acted on: a failed stream delivers nothing after its error, so what it
  // delivered before is all in the ring by now.
  const bool failed = subscription_.current() && subscription_.stream_failed();
  buffer_.clear();
  subscription_.read(buffer_);
  samples_since_request_ += buffer_.size();
  if (const std::uint64_t dropped = subscription_.take_dropped(); dropped != 0) {
    hooks_.write("capture: ring overflow, " + std::to_string(dropped) + " samples dropped");
    send_decode(FinalsItem{FinalsItem::Overflow{dropped, segmenter_->in_utterance()}});
  }
  if (!buffer_.empty() && !first_audio_logged_) {
    hooks_.write("trace: first audio chunk " + std::to_string(whole_ms(started_, hooks_.clock())) + " ms after start");
    first_audio_logged_ = true;
  }
  // Level and partial both look at the segmenter as the previous pass left it, because this pass's
  // samples are pushed only below.
  publish_level(buffer_);
  request_partial();

  for (SpeechSegment& segment : segmenter_->push(buffer_)) {
    boundary();
    const float rms = rms_of(segment.samples);
    if (rms < min_rms_) {
      if (parts_.trace) {
        char text[64];
        std::snprintf(text, sizeof text, "trace: utterance gated (rms %.4f)", static_cast<double>(rms));
        hooks_.write(text);
      }
      const std::uint64_t span = segment.end_ms > segment.start_ms ? segment.end_ms - segment.start_ms : 0;
      send_decode(FinalsItem{FinalsItem::Gated{span}});
    } else {
      send_decode(FinalsItem{FinalsItem::Final{std::move(segment.samples), segment.start_ms, segment.end_ms}});
    }
  }
  // Catches an utterance that ended without yielding a segment. If one was yielded, this is a
  // second boundary, which only advances the sequence and clears the partial again.
  if (was_in_utterance_ && !segmenter_->in_utterance()) boundary();

  request_speculative();
  serve_decoder_requests();

  // Taken after the requests are served, so an utterance cut by a flush is not mistaken for a
  // fresh ending on the next pass.
  was_in_utterance_ = segmenter_->in_utterance();
  if (failed) microphone_lost();
  return !stopping(stop);
}

void AudioLoop::serve_decoder_requests() {
  while (std::optional<std::uint64_t> flush_id = parts_.requests.try_recv()) serve_decoder_request(*flush_id);
}

// Leaves the segmenter as it is, so an utterance open at the loss can still be cut by a flush
// while the microphone is away.
void AudioLoop::microphone_lost() {
  hooks_.write("capture: the microphone stream failed \u2014 listening waits for it to come back");
  send(IngestItem{IngestItem::Notice{std::string(kMicrophoneLostHint)}});
  subscription_.detach(attach_id_);
  microphone_gone_ = true;
  next_attach_ = hooks_.clock();
  // Until a new attach the loop paces itself on a semaphore of its own, which a stop releases.
  own_wake_ = true;
  wake_ = std::make_shared<WakeSemaphore>(0);
  *parts_.shared->waker.lock() = wake_;
}

bool AudioLoop::pass_without_microphone(const std::stop_token& stop) {
  hooks_.wait(*wake_, kAudioWait);
  if (stopping(stop)) return false;
  serve_decoder_requests();
  const auto now = hooks_.clock();
  // The first attempt comes after one wait, as `next_attach_` was set to the moment of the loss; a
  // failed one pushes the next back by kReattachEvery. Without a capture client the loop only
  // serves requests.
  if (capture_ && now >= next_attach_) {
    AttachReply reply = capture_->attach();
    if (reply) {
      take_attachment(std::move(reply).value());
      hooks_.write("capture: the microphone is back \u2014 listening resumed");
      send(IngestItem{IngestItem::Notice{std::string(kMicrophoneBackHint)}});
    } else {
      next_attach_ = now + kReattachEvery;
    }
  }
  return !stopping(stop);
}

void AudioLoop::take_attachment(CaptureAttachment attachment) {
  attach_id_ = attachment.attach_id;
  subscription_ = std::move(attachment.subscription);
  wake_ = subscription_.wake_semaphore();
  own_wake_ = false;
  microphone_gone_ = false;
  *parts_.shared->waker.lock() = wake_;
}

// Marks the end of an utterance. Partial requests carry the sequence number, so those made before
// the bump can be told from later ones; the empty partial clears the shown text, and the partial
// pace returns to the faster one.
void AudioLoop::boundary() {
  parts_.shared->utterance_sequence.fetch_add(1);
  parts_.shared->unchanged_partials.store(0);
  send(IngestItem{IngestItem::Partial{std::nullopt, ""}});
}

void AudioLoop::send_decode(FinalsItem item) {
  const bool decode = std::holds_alternative<FinalsItem::Final>(item.value) ||
                      std::holds_alternative<FinalsItem::Speculative>(item.value);
  // Counted before the send, so ql-finals can never finish with it first.
  if (decode) parts_.shared->decodes_waiting.fetch_add(1);
  // A refused item will never be decoded, so its count is taken back; otherwise a later flush
  // could announce words that are not coming.
  if (!parts_.finals.send(std::move(item)) && decode) parts_.shared->decodes_waiting.fetch_sub(1);
}

void AudioLoop::publish_level(std::span<const float> samples) {
  for (const float s : samples) level_sum_ += static_cast<double>(s) * s;
  level_count_ += samples.size();
  // Sums carry over between passes: chunks of 500 and 400 samples give nothing after the first and
  // one level over all 900 after the second.
  if (level_count_ < kLevelSamples) return;
  const float rms = static_cast<float>(std::sqrt(level_sum_ / static_cast<double>(level_count_)));
  send(IngestItem{IngestItem::Level{rms, segmenter_->in_utterance()}});
  level_sum_ = 0.0;
  level_count_ = 0;
}

void AudioLoop::request_partial() {
  const VadSegmenter& seg = *segmenter_;
  if (!seg.in_utterance() || seg.silent_run() >= kPauseFrames || seg.utterance().empty()) return;
  const auto every =
      parts_.shared->unchanged_partials.load() >= kUnchangedBeforeSlowing ? kPartialEverySlowly : kPartialEvery;
  const auto now = hooks_.clock();
  if (now - last_partial_ < every) return;
  const std::span<const float> utterance = seg.utterance();
  const std::span<const float> window = utterance.last(std::min(utterance.size(), kPartialWindowSamples));
  if (rms_of(window) < min_rms_) return;
  PartialRequest request{parts_.shared->utterance_sequence.load(), frame_ms(seg.start_frame()),
                         std::vector<float>(window.begin(), window.end())};
  // The time moves only when the request was accepted, so a refused one is tried again on the next
  // pass instead of a full interval later.
  if (parts_.partials.send(std::move(request))) last_partial_ = now;
}

void AudioLoop::request_speculative() {
  const VadSegmenter& seg = *segmenter_;
  if (!parts_.speculative_enabled || !seg.in_utterance() || seg.silent_run() < kPauseFrames) return;
  if (parts_.shared->speculative_in_flight.load() || seg.utterance().empty()) return;
  const std::uint64_t start_ms = frame_ms(seg.start_frame());
  // The last speech frame counts in full. At 32 ms a frame, speech from frame 10 to 15 runs from
  // 320 to 512 ms, a span of 192 that is too short to speculate on; up to frame 16 it is 224 and
  // passes.
  const std::uint64_t end_ms = frame_ms(seg.last_speech_frame()) + VadSegmenter::kFrameMs;
  if (end_ms < start_ms + kSpeculativeSpanMs) return;
  const std::size_t count =
      segment_sample_count(seg.start_frame(), seg.last_speech_frame(), seg.last_extended_frame());
  // A pause lasts over many passes; the same end and sample count mean the same audio, which has
  // already been sent.
  if (last_speculative_ && last_speculative_->first == end_ms && last_speculative_->second == count) return;
  const std::span<const float> utterance = seg.utterance();
  std::vector<float> samples = fit_samples(std::vector<float>(utterance.begin(), utterance.end()), count);
  if (rms_of(samples) < min_rms_) return;
  parts_.shared->speculative_in_flight.store(true);
  hooks_.counters->speculative_decodes.fetch_add(1);
  send_decode(FinalsItem{FinalsItem::Speculative{start_ms, end_ms, std::move(samples)}});
  last_speculative_.emplace(end_ms, count);
}

void AudioLoop::serve_decoder_request(std::uint64_t flush_id) {
  boundary();
  VadSegmenter& seg = *segmenter_;
  if (seg.in_utterance()) {
    const std::uint64_t start_ms = frame_ms(seg.start_frame());
    const std::uint64_t end_ms = frame_ms(seg.last_speech_frame()) + VadSegmenter::kFrameMs;
    const std::size_t count =
        segment_sample_count(seg.start_frame(), seg.last_speech_frame(), seg.last_extended_frame());
    std::vector<float> samples = seg.take_utterance();
    const std::uint64_t span = end_ms > start_ms ? end_ms - start_ms : 0;
    // A shorter utterance is taken from the segmenter all the same but yields neither a Final nor
    // a Gated item; the flush below still goes out.
    if (span > VadSegmenter::kMaxDroppedSpanMs) {
      samples = fit_samples(std::move(samples), count);
      if (rms_of(samples) >= min_rms_) {
        send_decode(FinalsItem{FinalsItem::Final{std::move(samples), start_ms, end_ms}});
      } else {
        send_decode(FinalsItem{FinalsItem::Gated{span}});
      }
    }
  }
  // A flush behind an engine that is still loading would otherwise sit silent until the finish
  // watchdog gives up on it; the user hears that the words are coming.
  if (parts_.shared->decodes_waiting.load() > 0 && parts_.readiness && !parts_.readiness->is_ready() &&
      pending_told_.insert(flush_id).second) {
    // The insert is the last condition, so an id is remembered only when its note is really sent,
    // and a repeated id gets no second note.
    send(IngestItem{IngestItem::FlushPending{std::string(kWarmingFlushNote), flush_id}});
  }
  const auto now = hooks_.clock();
  // A flush 400 ms after the attach with no samples does not count as silent; one after 1200 ms
  // does. Each flush restarts both the count and the clock.
  const bool no_audio = samples_since_request_ == 0 && now - counting_since_ >= kNoAudioAfter;
  samples_since_request_ = 0;
  counting_since_ = now;
  // Sent last, so the utterance cut above is queued ahead of the flush that asked for it.
  send_decode(FinalsItem{FinalsItem::Flush{flush_id, no_audio}});
}

}  // namespace quillon
