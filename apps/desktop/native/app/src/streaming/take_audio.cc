/*
 * Turns captured chunks and recognition updates into counts, log lines, notices and ingest items.
 * Each chunk passes through the segmenter before its level is sent, and each update changes the
 * forwarding state as its items are built. The backlog is separate: it holds audio until a caller
 * takes it, and remembers how much it had to drop.
 */
#include "streaming/take_audio.h"

#include <cmath>
#include <string>
#include <utility>

#include "logging/log_line.h"

namespace quillon {

void LandedWords::add(const std::vector<SttWord>& words) {
  if (words.empty()) return;
  count += words.size();
  // Overwritten, not maximised, so batches must arrive in time order.
  end_ms = words.back().end_ms;
}

void TakeOutlets::write(std::string_view line) const {
  if (log)
    log(line);
  else
    log_line(line);
}

void handle_capture_chunk(std::span<const float> chunk, std::uint64_t dropped, TakeAudioStats& stats,
                          VadSegmenter& segmenter, std::atomic<std::uint64_t>& sample_counter, const TakeOutlets& out,
                          bool send_level) {
  stats.total_samples += chunk.size();
  sample_counter.fetch_add(chunk.size());
  const std::vector<SpeechSegment> ended = segmenter.push(chunk);
  // An utterance can begin and end inside one push, so `in_utterance()` alone could miss it.
  if (segmenter.in_utterance() || !ended.empty()) stats.speech_heard = true;
  if (dropped != 0) {
    out.write("streaming_capture_gap: lost_samples=" + std::to_string(dropped));
    // Tested before the sum grows: losses of 160 and then 40 give one notice.
    if (stats.lost_samples == 0) out.notice(FallbackKind::CaptureDegraded, kNoticeCaptureDegraded);
    stats.lost_samples += dropped;
  }
  if (send_level && !chunk.empty()) {
    float sum = 0.0f;
    for (float s : chunk) sum += s * s;
    const float rms = std::sqrt(sum / static_cast<float>(chunk.size()));
    out.send(IngestItem{IngestItem::Level{rms, segmenter.in_utterance()}});
  }
}

void forward_stream_updates(const std::vector<StreamUpdate>& updates, ForwardState& state, const IngestSender& ingest) {
  std::vector<IngestItem> items;
  for (const StreamUpdate& update : updates) {
    if (!update.committed.empty()) {
      state.landed.add(update.committed);
      items.push_back(IngestItem{IngestItem::Words{std::nullopt, update.committed}});
      items.push_back(IngestItem{IngestItem::Boundary{update.committed.back().end_ms}});
      // With tentative words present, the new partial replaces the old one and no clearing is
      // needed.
      if (update.tentative.empty() && state.partial_shown) {
        items.push_back(IngestItem{IngestItem::Partial{std::nullopt, ""}});
        state.partial_shown = false;
      }
    }
    if (!update.tentative.empty()) {
      std::string text;
      for (const SttWord& word : update.tentative) {
        if (!text.empty()) text += ' ';
        text += word.text;
      }
      items.push_back(IngestItem{IngestItem::Partial{update.tentative.front().start_ms, std::move(text)}});
      state.partial_shown = true;
    }
  }
  // A closed channel is ignored; the state has already advanced.
  for (IngestItem& item : items) (void)ingest.send(std::move(item));
}

void TakeBacklog::append(std::span<const float> samples) {
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  if (samples_.size() <= kMaxSamples) return;
  // Three appends of 200'000 make 600'000, so 120'000 go from the front.
  const std::size_t excess = samples_.size() - kMaxSamples;
  samples_.erase(samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(excess));
  trimmed_ += excess;
}

void TakeBacklog::clear() {
  // `trimmed_` is kept so the loss can still be reported.
  samples_.clear();
  samples_.shrink_to_fit();
}

}  // namespace quillon
