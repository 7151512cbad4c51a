/*
 * Turns the queue from the audio thread into words, boundaries and flush answers for the ingest
 * thread. Finals are decoded, or answered from the last early decode when it covers the same
 * audio; quiet, lost and failed speech is only tallied in take_. A flush turns that tally into an
 * outcome and starts a new one, so items must be handled in queue order. A decode stays in
 * decodes_waiting until it is finished with, or, when it gave words, until their batch is
 * released.
 */
#include "local_backend/finals_loop.h"

#include <memory>
#include <type_traits>
#include <utility>

#include "model/repetition.h"

namespace quillon {
namespace {

// Finished with one decode the audio thread counted as waiting, however the handling ends.
class WaitingDone {
 public:
  explicit WaitingDone(BackendShared& shared) : shared_(shared) {}
  ~WaitingDone() {
    if (!handed_over_) shared_.decodes_waiting.fetch_sub(1);
  }
  WaitingDone(const WaitingDone&) = delete;
  WaitingDone& operator=(const WaitingDone&) = delete;

  // The decode's words go to the ingest thread: it stays counted as waiting until the batch that
  // holds the answer is gone, so a finish watchdog never finds the backend idle with words in transit.
  std::shared_ptr<const void> hand_over(const std::shared_ptr<BackendShared>& owner) {
    // Set first: if building the pointer throws, its constructor runs the deleter, and the count
    // still drops just once.
    handed_over_ = true;
    // The deleter holds owner, so the shared state outlives the batch even if the backend is gone
    // by then. The last copy to go lowers the count.
    return std::shared_ptr<const void>(owner.get(), [owner](const void*) { owner->decodes_waiting.fetch_sub(1); });
  }

 private:
  BackendShared& shared_;
  bool handed_over_ = false;
};

}  // namespace

// The prompt is read from parts_, as the argument has been moved from by then; parts_ must be
// declared before prompt_.
FinalsLoop::FinalsLoop(FinalsLoopParts parts, BackendHooks hooks)
    : parts_(std::move(parts)), hooks_(std::move(hooks)), prompt_(parts_.prompt) {}

void FinalsLoop::handle(FinalsItem item) {
  BackendShared& shared = *parts_.shared;
  if (shared.stop.load()) {
    // After a stop the queue is only drained: nothing is decoded and no flush is answered.
    if (std::holds_alternative<FinalsItem::Final>(item.value)) {
      WaitingDone done(shared);
    } else if (std::holds_alternative<FinalsItem::Speculative>(item.value)) {
      WaitingDone done(shared);
      shared.speculative_in_flight.store(false);
    }
    return;
  }
  std::visit(
      [&](auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, FinalsItem::Final>) {
          on_final(value);
        } else if constexpr (std::is_same_v<T, FinalsItem::Speculative>) {
          on_speculative(value);
        } else if constexpr (std::is_same_v<T, FinalsItem::Gated>) {
          hooks_.write("decode: quiet speech rejected (" + std::to_string(value.duration_ms) + " ms) \u2014 evidence");
          ++take_.quiet;
          take_.speech_affected = true;
        } else if constexpr (std::is_same_v<T, FinalsItem::Overflow>) {
          take_.lost_samples += value.dropped;
          if (value.in_utterance) take_.speech_affected = true;
        } else {
          on_flush(value);
        }
      },
      item.value);
}

void FinalsLoop::on_final(FinalsItem::Final& item) {
  // Lowers the count on each early return below; only the path that sends words hands it over.
  WaitingDone done(*parts_.shared);
  std::optional<Result<std::vector<SttWord>>> result;
  std::optional<FallbackNotice> notice;
  std::uint64_t decode_ms = 0;
  // End time and length together identify the audio. An early decode of 0-320 ms with 10240
  // samples answers a final with the same numbers; if the speaker went on, they differ and the
  // final is decoded afresh.
  if (cache_ && cache_->end_ms == item.end_ms && cache_->samples == item.samples.size()) {
    result.emplace(std::move(cache_->words));
    notice = std::move(cache_->notice);
    hooks_.counters->speculative_reused.fetch_add(1);
    if (parts_.trace) hooks_.write("trace: endpoint hit \u2014 speculative final reused (0 ms)");
  }
  // Dropped on a hit or a miss, so an early decode serves at most the next final.
  cache_.reset();
  if (!result) {
    const auto started = hooks_.clock();
    result.emplace(parts_.engine->transcribe(item.samples, prompt_, item.start_ms));
    // Taken right after the decode, so that the notice belongs to these words; the cache keeps the
    // two together for the same reason.
    notice = parts_.engine->take_fallback_notice();
    decode_ms = whole_ms(started, hooks_.clock());
  }
  hooks_.counters->last_final_decode_ms.store(decode_ms);
  ++take_.decoded;

  if (!*result) {
    send(IngestItem{IngestItem::Failed{result->error()}});
    ++take_.errors;
    take_.speech_affected = true;
    return;
  }
  std::vector<SttWord> words = std::move(*result).value();
  if (words.empty()) {
    ++take_.empty;
    take_.speech_affected = true;
    return;
  }
  for (const CollapsedLoop& loop : collapse_repetition_loops(words)) hooks_.write(collapsed_loop_line(loop));

  // Built after loops are collapsed, from word keys rather than raw text. For three equal
  // utterances repeats_ goes 0, 1, 2, and the third is logged as #3 and suppressed. A flush does
  // not reset the run, so it can span takes.
  std::string key;
  for (const SttWord& word : words) {
    if (!key.empty()) key.push_back(' ');
    key += word_key(word.text);
  }
  if (key == previous_key_) {
    // One repeat passes (people do say the same thing twice); a third time in a row is the decoder
    // hallucinating over silence or noise.
    ++repeats_;
    if (repeats_ > 1) {
      hooks_.write("decode: identical utterance #" + std::to_string(repeats_ + 1) +
                   " suppressed (hallucination guard)");
      ++take_.empty;
      take_.speech_affected = true;
      return;
    }
  } else {
    previous_key_ = std::move(key);
    repeats_ = 0;
  }

  if (parts_.trace) {
    hooks_.write("trace: final decode " + std::to_string(decode_ms) + " ms (" + std::to_string(words.size()) +
                 " words)");
  }
  take_.words += words.size();
  send(IngestItem{IngestItem::Words{std::move(notice), std::move(words), done.hand_over(parts_.shared)}});
  // Follows the words, so the ingest thread has them before it learns that the utterance ended.
  send(IngestItem{IngestItem::Boundary{item.end_ms}});
}

void FinalsLoop::on_speculative(FinalsItem::Speculative& item) {
  WaitingDone done(*parts_.shared);
  const auto started = hooks_.clock();
  // Same prompt and start time as a final would get, so the result can stand in for one.
  Result<std::vector<SttWord>> result = parts_.engine->transcribe(item.samples, prompt_, item.start_ms);
  std::optional<FallbackNotice> notice = parts_.engine->take_fallback_notice();
  if (result) {
    if (parts_.trace) {
      hooks_.write("trace: speculative decode " + std::to_string(whole_ms(started, hooks_.clock())) + " ms");
    }
    // A failed early decode is neither reported nor tallied: the final that follows decodes for
    // itself.
    cache_ = Cached{std::move(result).value(), std::move(notice), item.end_ms, item.samples.size()};
  }
  // Cleared on failure too, or the flag would stay set after the decode had ended.
  parts_.shared->speculative_in_flight.store(false);
}

FlushOutcome FinalsLoop::outcome(bool no_audio) const {
  const Take& t = take_;
  // 16 samples make a millisecond at 16 kHz, so 8000 lost samples read as ~500ms.
  const std::string lost_ms = std::to_string(t.lost_samples / 16);
  // Words that arrived are never turned into a failure; trouble only adds a note. Lost audio is
  // named first, and the quiet note is used only if no decode failed or came back empty.
  if (t.words > 0) {
    if (t.lost_samples > 0) return {FlushOutcome::LandedWithNote{"~" + lost_ms + "ms of microphone audio was lost"}};
    if (t.speech_affected || t.errors > 0 || t.empty > 0) {
      if (t.quiet > 0 && t.errors == 0 && t.empty == 0) {
        return {FlushOutcome::LandedWithNote{"part of the take was too quiet to recognize"}};
      }
      return {FlushOutcome::LandedWithNote{"part of the take didn't decode"}};
    }
    return {FlushOutcome::Landed{}};
  }
  if (t.lost_samples > 0) {
    return {FlushOutcome::Failed{"~" + lost_ms + "ms of microphone audio was lost \u2014 take incomplete"}};
  }
  // Ordered by how much was heard: a decode without words, then speech too quiet to decode, then a
  // silent microphone. Empty is left for a take with none of these.
  if (t.decoded > 0) return {FlushOutcome::Failed{"speech was detected but produced no words"}};
  if (t.quiet > 0) return {FlushOutcome::Failed{"speech was detected but was too quiet to recognize"}};
  if (no_audio) return {FlushOutcome::Failed{std::string(kNoAudioText)}};
  return {FlushOutcome::Empty{}};
}

void FinalsLoop::on_flush(const FinalsItem::Flush& flush) {
  send(IngestItem{IngestItem::FlushDone{outcome(flush.no_audio), flush.flush_id}});
  // Cleared after the answer, so the next flush reports only on what follows this one.
  take_ = Take{};
}

// Runs until recv() returns nothing. Handling one item at a time, in order, is what makes a flush
// cover exactly the items ahead of it.
void run_finals_loop(FinalsLoop& loop, Receiver<FinalsItem>& items, std::stop_token stop) {
  while (std::optional<FinalsItem> item = items.recv(stop)) loop.handle(std::move(*item));
}

}  // namespace quillon
