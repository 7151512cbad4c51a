// The final decode loop (`ql-finals`): decodes each utterance the audio thread cut, reuses an early
// decode when the utterance ended exactly where it assumed, guards against repetition loops and
// repeated identical utterances, and answers every flush with what became of the take.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "concurrency/channel.h"
#include "local_backend/backend_shared.h"
#include "local_backend/finals_item.h"
#include "local_backend/ingest_item.h"
#include "stt/speech_engine.h"

namespace quillon {

// A take that ends without a word because the microphone delivered nothing.
inline constexpr std::string_view kNoAudioText = "no audio from the microphone \u2014 check the input device";

struct FinalsLoopParts {
  IngestSender ingest;
  std::string prompt;  // handed to every decode as it is
  SharedSpeechEngine engine;
  std::shared_ptr<BackendShared> shared;
  bool trace = false;
};

class FinalsLoop {
 public:
  FinalsLoop(FinalsLoopParts parts, BackendHooks hooks);

  void handle(FinalsItem item);

 private:
  struct Cached {
    std::vector<SttWord> words;
    std::optional<FallbackNotice> notice;
    std::uint64_t end_ms = 0;
    std::size_t samples = 0;
  };
  // The take so far: what went wrong, and what was delivered.
  struct Take {
    std::uint32_t quiet = 0;         // gated utterances
    std::uint32_t errors = 0;        // decode errors
    std::uint32_t empty = 0;         // decodes without words, suppressed repeats included
    std::uint64_t lost_samples = 0;
    std::uint32_t decoded = 0;
    std::uint64_t words = 0;
    bool speech_affected = false;
  };

  void on_final(FinalsItem::Final& item);
  void on_speculative(FinalsItem::Speculative& item);
  void on_flush(const FinalsItem::Flush& flush);
  void send(IngestItem item) const { (void)parts_.ingest.send(std::move(item)); }
  FlushOutcome outcome(bool no_audio) const;

  FinalsLoopParts parts_;
  BackendHooks hooks_;
  std::optional<std::string> prompt_;
  std::optional<Cached> cache_;
  std::string previous_key_;
  std::uint32_t repeats_ = 0;
  Take take_;
};

// Handles items until the channel has ended (or stop is requested).
void run_finals_loop(FinalsLoop& loop, Receiver<FinalsItem>& items, std::stop_token stop = {});

}  // namespace quillon
