/*
 * Turns requests for live text into partial items on the ingest channel, holding back text that
 * contradicts what is already shown. The run loop passes requests one at a time to the handler,
 * which decodes, discards stale results, and then emits the text or keeps it as the pending
 * candidate. Comparisons use normalized text, while the channel carries the engine's own spelling.
 */
#include "local_backend/partial_loop.h"

#include <utility>

#include "local_backend/word_text.h"

namespace quillon {

PartialLoop::PartialLoop(PartialLoopParts parts) : parts_(std::move(parts)), prompt_(parts_.prompt) {}

bool PartialLoop::handle(const PartialRequest& request) {
  BackendShared& shared = *parts_.shared;
  if (shared.stop.load()) return false;
  Result<std::string> decoded = parts_.engine->transcribe_text(request.samples, prompt_);
  if (!decoded) return true;
  // Checked after the decode, because the utterance may have moved on while the engine was
  // working.
  if (request.utterance_sequence != shared.utterance_sequence.load()) return true;
  if (last_sequence_ != request.utterance_sequence) {
    pending_.reset();
    last_emitted_.clear();
  }
  last_sequence_ = request.utterance_sequence;

  std::string text = std::move(decoded).value();
  if (text.empty()) {
    shared.unchanged_partials.fetch_add(1);
    return true;
  }
  std::string normalized = normalize_for_compare(text);
  if (normalized == last_emitted_) {
    shared.unchanged_partials.fetch_add(1);
  } else {
    shared.unchanged_partials.store(0);
  }
  if (last_emitted_.empty()) {
    emit(request, std::move(text), std::move(normalized));
    return true;
  }
  // With "hello" shown, "help" is no extension and is held; a second "help" equals the pending
  // text and is emitted.
  const bool extends = normalized.starts_with(last_emitted_);
  if (extends || (pending_ && *pending_ == normalized)) {
    emit(request, std::move(text), std::move(normalized));
  } else {
    pending_ = std::move(normalized);
  }
  return true;
}

void PartialLoop::emit(const PartialRequest& request, std::string text, std::string normalized) {
  (void)parts_.ingest.send(IngestItem{IngestItem::Partial{request.utterance_start_ms, std::move(text)}});
  last_emitted_ = std::move(normalized);
  pending_.reset();
}

void run_partial_loop(PartialLoop& loop, PartialReceiver& requests, std::stop_token stop) {
  while (std::optional<PartialRequest> request = requests.recv(stop)) {
    if (!loop.handle(*request)) return;
  }
}

}  // namespace quillon
