// What a listening backend's threads tell the ingest thread: live partial text, recognised words,
// utterance ends, the answer to a flush, the input level and failures. The channel is unbounded and
// the ingest thread is its only reader.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "concurrency/channel.h"
#include "stt/speech_engine.h"

namespace quillon {

// How a take ended, told with its flush.
struct FlushOutcome {
  struct Landed {
    friend bool operator==(const Landed&, const Landed&) = default;
  };
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  // Some words arrived, but part of the take was lost; the note says which part.
  struct LandedWithNote {
    std::string note;
    friend bool operator==(const LandedWithNote&, const LandedWithNote&) = default;
  };
  // No word arrived; the text says why.
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  std::variant<Landed, Empty, LandedWithNote, Failed> value;

  friend bool operator==(const FlushOutcome&, const FlushOutcome&) = default;
};

struct IngestItem {
  // Live text of the utterance that started at `start_ms`; no start and no text clears it.
  struct Partial {
    std::optional<std::uint64_t> start_ms;
    std::string text;
    friend bool operator==(const Partial&, const Partial&) = default;
  };
  struct Words {
    std::optional<FallbackNotice> notice;
    std::vector<SttWord> words;
    // What the sender keeps counted as work in progress until the batch is gone: the ingest thread
    // handled it (or it was dropped). Not part of the batch's value.
    std::shared_ptr<const void> until_ingested{};
    friend bool operator==(const Words& a, const Words& b) { return a.notice == b.notice && a.words == b.words; }
  };
  // The utterance whose words were just sent ended here.
  struct Boundary {
    std::uint64_t end_ms = 0;
    friend bool operator==(const Boundary&, const Boundary&) = default;
  };
  // Everything before flush `flush_id` has been decoded.
  struct FlushDone {
    FlushOutcome outcome;
    std::uint64_t flush_id = 0;
    friend bool operator==(const FlushDone&, const FlushDone&) = default;
  };
  // Flush `flush_id` waits for a speech engine that is still loading; its FlushDone follows later.
  struct FlushPending {
    std::string note;
    std::uint64_t flush_id = 0;
    friend bool operator==(const FlushPending&, const FlushPending&) = default;
  };
  struct Level {
    float rms = 0.0f;
    bool speech = false;
    friend bool operator==(const Level&, const Level&) = default;
  };
  struct Failed {
    std::string text;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  // Something the user should know while listening goes on (the microphone went away, came back).
  struct Notice {
    std::string text;
    friend bool operator==(const Notice&, const Notice&) = default;
  };
  std::variant<Partial, Words, Boundary, FlushDone, FlushPending, Level, Failed, Notice> value;

  friend bool operator==(const IngestItem&, const IngestItem&) = default;
};

using IngestSender = Sender<IngestItem>;

}  // namespace quillon
