// The live partial decoder (`ql-partial`): decodes the last seconds of the utterance being spoken and
// shows only partials that are stable: one that merely extends what is shown appears at once, one that
// changes it must be heard twice.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "local_backend/backend_shared.h"
#include "local_backend/finals_item.h"
#include "local_backend/ingest_item.h"
#include "stt/speech_engine.h"

namespace quillon {

struct PartialLoopParts {
  IngestSender ingest;
  std::string prompt;
  SharedSpeechEngine engine;  // the small partials engine, or the final engine when there is none
  std::shared_ptr<BackendShared> shared;
};

class PartialLoop {
 public:
  explicit PartialLoop(PartialLoopParts parts);

  // False when the loop is to end (stop was requested); the request is then dropped.
  bool handle(const PartialRequest& request);

 private:
  void emit(const PartialRequest& request, std::string text, std::string normalized);

  PartialLoopParts parts_;
  std::optional<std::string> prompt_;
  std::string last_emitted_;  // normalized
  std::optional<std::string> pending_;  // normalized
  std::optional<std::uint64_t> last_sequence_;
};

// Handles requests until the slot has ended, a request arrives after stop, or stop is requested.
void run_partial_loop(PartialLoop& loop, PartialReceiver& requests, std::stop_token stop = {});

}  // namespace quillon
