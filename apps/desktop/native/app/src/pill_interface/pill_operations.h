// What the rest of the program asks of the pill controller while a take runs: the post-ingest
// snapshot, notice delivery, the finalize entries and the two take threads the ingest thread starts.
// Callers go through `pill_operations()`; tests hand their callers a RecordingPillOperations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "engine/outcome.h"
#include "pill_state/pill_state.h"

namespace quillon {

// The choice offered when a take kept its words but lost part of its tail: the pill's send key
// (grabbed while the pill shows) inserts what landed, Esc discards.
inline constexpr std::string_view kLandedWithNoteChoice = "Super+Return inserts what landed, Esc discards";

// The pill's message for a take that landed with `note`.
inline std::string landed_with_note_message(const std::string& note) {
  return note + " \u2014 " + std::string(kLandedWithNoteChoice);
}

// The ids an asynchronous pill result started under.
struct PillOrigin {
  std::uint64_t listen_id = 0;
  AttemptId attempt = 0;
  friend bool operator==(const PillOrigin&, const PillOrigin&) = default;
};

// A grace period opened by the snapshot step: the take generation it belongs to and the number of
// complete paragraphs when it opened.
struct PillGrace {
  std::uint64_t take_generation = 0;
  std::uint64_t paragraph_bound = 0;
  friend bool operator==(const PillGrace&, const PillGrace&) = default;
};

struct PostIngestSnapshot {
  std::string payload_json;  // the "doc" payload of event `pill`, with its generation
  bool nudge = false;
  std::optional<PillGrace> grace;
};

class PillOperations {
 public:
  virtual ~PillOperations() = default;

  // The snapshot after a word batch; none when the take moved on since `origin`.
  virtual std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application& app,
                                                                      std::optional<PillOrigin> origin) = 0;
  // Carries out what a batch's outcomes ask of the take (notices, region moves, templates, finishes).
  virtual void deliver_pill_notices(const Application& app, const std::vector<Outcome>& outcomes,
                                    std::optional<PillOrigin> origin) = 0;
  // Tears the take down; true when the caller must post TeardownDone.
  virtual bool pill_finalize(const Application& app, FinishKind kind, AttemptId attempt, std::optional<FlushId> flush,
                             bool from_watchdog) = 0;
  // pill_finalize with `flush`, then TeardownDone when it tore the take down.
  virtual void finalize_and_signal(const Application& app, FinishKind kind, AttemptId attempt, FlushId flush) = 0;
  // Keeps the take open with `message` after the backend failed it.
  virtual void pill_backend_failed(const Application& app, AttemptId attempt, FlushId flush, const std::string& error,
                                   const std::string& message) = 0;
  // Starts the paragraph auto-commit thread of an opened grace.
  virtual void start_paragraph_autocommit(const Application& app, const PillGrace& grace) = 0;
  // Starts the thread that waits for a warming engine on behalf of a pending flush.
  virtual void start_engine_await(const Application& app, AttemptId attempt, FlushId flush, FinishKind kind) = 0;
};

// The program's pill controller.
PillOperations& pill_operations();

}  // namespace quillon
