// The floating pill's shared state: one record per process, in the application state under
// "pill lock", created idle at start-up. Every phase change happens under that lock. The pill keeps its
// phase, the press, the queue and the panel; what belongs to one take lives in its Take. Asynchronous
// work of a take carries the AttemptId (and ListenId) it started under and re-checks them under the
// lock; work of a superseded take changes nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "pill_state/press_source.h"

namespace quillon {

using AttemptId = std::uint64_t;
using FlushId = std::uint64_t;
using PillInstant = std::chrono::steady_clock::time_point;

enum class PillPhase : std::uint8_t {
  Idle = 0,
  Pressed = 1,    // summoned, key still down, tap or hold not yet decided
  Hold = 2,       // push-to-talk: the release commits
  Open = 3,       // tap pill: open for words and spoken commands until Send or Escape
  Finishing = 4,  // being finalized or torn down; presses are queued
};

// Pressed, Hold and Open.
inline bool pill_is_active(PillPhase phase) {
  return phase == PillPhase::Pressed || phase == PillPhase::Hold || phase == PillPhase::Open;
}

enum class FinishKind : std::uint8_t { Commit, Discard };

// The frontmost application at summon.
struct FrontApp {
  std::string name;
  std::int32_t pid = 0;
  std::string bundle_id;
  friend bool operator==(const FrontApp&, const FrontApp&) = default;
};

// The focused accessibility element at summon, with its window when it has one. Both are the desktop
// accessibility layer's object references.
struct FieldPin {
  std::string element;
  std::optional<std::string> window;
  friend bool operator==(const FieldPin&, const FieldPin&) = default;
};

struct CaretRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const CaretRect&, const CaretRect&) = default;
};

// A selection read for the lens, with the name of the strategy that read it ("ax", "copy", "debug").
struct LensRead {
  std::string text;
  std::string strategy;
  friend bool operator==(const LensRead&, const LensRead&) = default;
};

// The take's fallback record for the dictation report: every engine that produced words, and the
// number and reason of the last cloud fallback.
struct TakeFallbacks {
  std::set<std::string> engine_labels;
  std::optional<std::uint32_t> number;
  std::optional<std::string> reason;
};

// Where a paragraph post stands, shared between the post and the pill: not posting, posting, posted,
// cancelled before a post began, cancel requested while posting.
enum class PostState : std::uint8_t { Idle, Posting, Posted, Cancelled, CancelRequested };

using PostCancelToken = std::shared_ptr<std::atomic<PostState>>;

// The take's panel: not shown yet, shown, closed.
enum class PanelState : std::uint8_t { NotShown, Shown, Closed };

struct PillState {
  // Everything that belongs to one take. Every summon that builds a take puts a fresh one in the pill;
  // it stays there after the take ends (finalize, the teardown and late answers still read it) until the
  // next summon replaces it.
  struct Take {
    bool resume_listening = false;  // hands-free listening ran at summon; the teardown restarts it
    bool ax_read_pending = false;   // the summon's field read has not answered yet
    std::optional<FrontApp> front_app;
    std::optional<FieldPin> field_pin;
    std::optional<CaretRect> caret_rect;
    std::optional<Engine> engine;  // the take's own engine, while the take is open
    std::optional<std::string> region_slug;  // the name of the region whose session this take continues
    std::string region_prefix_text;
    std::uint64_t region_prefix_paragraphs = 0;
    std::string region_written_text;  // what live writes put into the region so far
    std::uint64_t token_watermark = 0;  // tokens the engine held at summon
    std::uint64_t press_ms = 0;
    std::uint32_t fallbacks_at_summon = 0;
    std::optional<LensRead> pending_lens;
    std::optional<LensRead> lens_capture;
    std::optional<std::uint64_t> last_boundary;  // end ms of the take's last utterance
    bool hold_hint_shown = false;
    bool nudge_shown = false;

    // Finish requests.
    std::optional<FinishKind> finish_kind;
    std::optional<FlushId> pending_flush;
    std::optional<PillInstant> finish_requested_at;
    bool target_warned = false;
    bool selection_warned = false;  // the one warning of a lens take whose selection changed
    // Finalize.
    std::optional<std::string> kept_error;
    // Since when a flush waits for a warming engine; the first pending answer of a take sets it.
    std::optional<PillInstant> warming_since;
    // Paragraph auto-commit.
    bool grace_pending = false;
    std::uint64_t grace_bound = 0;
    std::optional<std::uint64_t> grace_hold_bound;
    std::uint64_t committed_paragraphs = 0;
    // The texts of those paragraphs as they were inserted, so a command that later revised, merged or
    // deleted one is noticed instead of slicing the wrong paragraphs off the final text.
    std::vector<std::string> committed_texts;
    // Report inputs.
    TakeFallbacks fallbacks;
  };

  PillPhase phase = PillPhase::Idle;
  // The press that summoned the pill.
  std::uint64_t press_id = 0;
  PressSource press_source = PressSource::Tap;
  std::optional<PillInstant> summoned_at;  // the tap window is measured from here
  AttemptId attempt = 0;                   // moved by every summon that builds a take
  std::uint64_t take_generation = 0;       // moved at every summon, teardown and opened grace
  // A press (and its release) that came while the pill was finishing, and a hands-free toggle that
  // waits for the teardown.
  std::uint64_t queued_press_id = 0;
  std::optional<PressSource> queued_press_source;  // none: no press is queued
  bool queued_release = false;
  bool queued_hands_free_toggle = false;
  // The pill's panel: whether the current take's panel was shown or closed, and whether its card is open.
  PanelState panel_state = PanelState::NotShown;
  bool card_open = false;
  // The paragraph post that owns the target, whichever take started it.
  std::optional<std::uint64_t> post_in_flight;
  PostCancelToken post_cancel;
  // None before the first take.
  std::optional<Take> take;
};

}  // namespace quillon
