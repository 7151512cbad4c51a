// A live recognition session: audio goes in as it is captured, committed and tentative words come back
// as it is recognised, and finishing gives the take's final words. The realtime cloud stream, the pump
// that runs it on its own thread and the chunker that runs a one-shot engine live all look like this,
// so the code that merges two of them does not know which is which.
//
// A session is owned by one thread at a time; it is not shared.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

// One step of progress returned by a push or a commit.
struct StreamUpdate {
  std::vector<SttWord> committed;  // words settled with this step, in time order; possibly empty
  std::vector<SttWord> tentative;  // the provisional words of the current partial; possibly empty
  std::uint64_t samples_pushed = 0;  // samples taken by the session so far
  bool text_only = false;  // the committed words were built from text alone, with made-up times

  friend bool operator==(const StreamUpdate&, const StreamUpdate&) = default;
};

class StreamingSession {
 public:
  virtual ~StreamingSession() = default;

  // Takes 32-bit float samples at 16,000 per second, mono.
  virtual Result<std::vector<StreamUpdate>> push(std::span<const float> samples) = 0;
  // Asks for the audio up to `sample_position` (counted from the start of the take) to be settled.
  // A session may ignore the position.
  virtual Result<std::vector<StreamUpdate>> commit(std::uint64_t sample_position) = 0;
  // The take's final words in time order. The session is used up: nothing may be called after it.
  virtual Result<std::vector<SttWord>> finish() && = 0;
};

// Finishes `session` and lets it go.
inline Result<std::vector<SttWord>> finish_session(std::unique_ptr<StreamingSession> session) {
  return std::move(*session).finish();
}

}  // namespace quillon
