// What the audio thread hands the two decode threads: utterances (and what became of the ones that
// were not decoded) to `ql-finals`, and live partial work to `ql-partial` through a slot that holds
// at most one request, so the audio thread never waits for a decoder.
#pragma once

#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "concurrency/channel.h"

namespace quillon {

struct FinalsItem {
  // An utterance to decode.
  struct Final {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
  };
  // An early decode of an utterance that may be about to end.
  struct Speculative {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::vector<float> samples;
  };
  // An utterance too quiet to decode.
  struct Gated {
    std::uint64_t duration_ms = 0;
  };
  // The capture ring refused samples.
  struct Overflow {
    std::uint64_t dropped = 0;
    bool in_utterance = false;
  };
  // Everything before this point has been handed over.
  struct Flush {
    std::uint64_t flush_id = 0;
    // The microphone delivered no sample since the previous flush (or the attach), for long enough
    // that this is not a take too short to have heard anything.
    bool no_audio = false;
  };
  std::variant<Final, Speculative, Gated, Overflow, Flush> value;
};

struct PartialRequest {
  std::uint64_t utterance_sequence = 0;  // at request time; a later boundary makes the result stale
  std::uint64_t utterance_start_ms = 0;
  std::vector<float> samples;
};

// The one-request slot between the audio thread and `ql-partial`: a request sent while one waits is
// dropped, so the audio thread never blocks and the partial thread always decodes fresh audio.
using PartialSender = Sender<PartialRequest>;
using PartialReceiver = Receiver<PartialRequest>;

inline std::pair<PartialSender, PartialReceiver> make_partial_slot() {
  return make_bounded_channel<PartialRequest>(1);
}

}  // namespace quillon
