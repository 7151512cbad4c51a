// What the streaming take does with each captured chunk and each batch of stream updates: it counts
// the audio and its losses, learns from the voice-activity segmenter whether speech was heard, sends
// the input level, and forwards committed words (each batch followed by its boundary) and the live
// partial text to the ingest channel. The take thread owns all of it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "local_backend/ingest_item.h"
#include "streaming/take_notices.h"
#include "stt/streaming_session.h"
#include "vad/vad_segmenter.h"

namespace quillon {

using TakeLog = std::function<void(std::string_view line)>;

struct TakeAudioStats {
  std::uint64_t lost_samples = 0;   // refused by the capture ring because the take fell behind
  std::uint64_t total_samples = 0;  // received from capture
  bool speech_heard = false;        // the segmenter was in an utterance, or ended one, at least once
};

// The committed words forwarded so far. The count says whether anything landed; the end of the last
// one decides which words of a final transcript are new, because counts of two engines need not line
// up while their timings do.
struct LandedWords {
  std::uint64_t count = 0;
  std::uint64_t end_ms = 0;

  // Whether `word` lies after what landed: its midpoint is later than the last landed end (every
  // word is new while nothing landed).
  bool is_new(const SttWord& word) const { return count == 0 || word.start_ms + word.end_ms > 2 * end_ms; }
  void add(const std::vector<SttWord>& words);
};

struct ForwardState {
  LandedWords landed;
  bool partial_shown = false;
};

// Where a take's findings go.
struct TakeOutlets {
  IngestSender ingest;
  TakeNoticeSink notices;
  TakeLog log;

  void send(IngestItem item) const { (void)ingest.send(std::move(item)); }
  void notice(FallbackKind kind, std::string_view text) const {
    if (notices) notices(kind, text);
  }
  void write(std::string_view line) const;
};

// One chunk from capture with the samples the ring refused since the last read.
void handle_capture_chunk(std::span<const float> chunk, std::uint64_t dropped, TakeAudioStats& stats,
                          VadSegmenter& segmenter, std::atomic<std::uint64_t>& sample_counter, const TakeOutlets& out,
                          bool send_level);

// The updates of one push, in order: words then their boundary (then a clearing partial when the
// update has no tentative words and one was shown), and the tentative words as the live partial.
void forward_stream_updates(const std::vector<StreamUpdate>& updates, ForwardState& state, const IngestSender& ingest);

// The audio captured while the cloud stream opens: at most 30 s, the oldest dropped first.
class TakeBacklog {
 public:
  static constexpr std::size_t kMaxSamples = 480'000;

  void append(std::span<const float> samples);
  std::span<const float> samples() const { return samples_; }
  // Samples removed from the front to respect the bound.
  std::uint64_t trimmed() const { return trimmed_; }
  void clear();

 private:
  std::vector<float> samples_;
  std::uint64_t trimmed_ = 0;
};

}  // namespace quillon
