// Regions: named write targets in other applications. A pin makes one from the focused field: live
// (tier A), where each newly formed piece of text is written into that field by one verified
// accessibility write, or a card (tier C), whose text waits in a floating card window and lands once,
// at unpin. Focus, unpin, park and sync act on a region; any doubt about a live target turns it into a
// card without losing a word; the pill takes a region's session for a take and gives it back.
//
// "regions lock" is never held together with another lock, and no event, hint, window call or thread
// start happens while it is held. Archive and delivery workers belong to the application.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "engine/outcome.h"
#include "fold/doc_view.h"
#include "insert/desktop_insertion.h"
#include "records/format_profile.h"
#include "records/format_profile_json.h"
#include "shell/shell.h"
#include "target/target_desktop.h"
#include "target_apps/insertion.h"
#include "target_apps/region_operations.h"

namespace quillon {

// Everything regions reach beyond the application state and its windows (the program's windows are
// its shell; a region card window needs one).
struct RegionsEnvironment {
  // The desktop's layers, kept alive by the pointer while it is held; null without a desktop.
  std::function<std::shared_ptr<target::TargetDesktop>()> desktop;
  // The insertion a card's text lands through at unpin.
  Insertion* insertion = nullptr;
  // The monotonic clock of the card hint's 300 s rule.
  std::function<std::chrono::steady_clock::time_point()> now;
  // One log line, without its line feed.
  std::function<void(std::string_view line)> log;
  // The window class of this program's own windows.
  std::string own_id;
};

// Hints and reasons.
inline constexpr std::string_view kRegionSecureHint = "secure field \u2014 pinning as a card";
inline constexpr std::string_view kRegionSecureReason = "secure input engaged";
inline constexpr std::string_view kRegionNoFocusReason = "no focused element";
inline constexpr std::string_view kRegionLostFieldReason = "the pinned field lost focus";
inline constexpr std::chrono::seconds kRegionCardHintQuiet{300};

// Acts on the five region outcomes among `outcomes`, in order; every other outcome is ignored.
void apply_region_request(const Application& app, const RegionsEnvironment& env, const std::vector<Outcome>& outcomes);

// The pin of a region named `name` over the field in front (refused: the selection, the limit, a
// name or a card taken).
void pin_region(const Application& app, const RegionsEnvironment& env, const std::string& name, bool from_selection);

void focus_region(const Application& app, const RegionsEnvironment& env, const std::string& name);
void unpin_region(const Application& app, const RegionsEnvironment& env, const std::optional<std::string>& name);
void park_region(const Application& app, const RegionsEnvironment& env, const std::optional<std::string>& name);
void sync_region(const Application& app, const std::optional<std::string>& name);

// A card region's text delivered at unpin into whatever field has the focus now, rendered for the
// application in front; reports through the pill ("“{name}” landed", or an error saying the text is in
// Captures). The body of the unpin's delivery worker.
struct RegionDelivery {
  std::string name;
  std::vector<DocRun> runs;
  StringMap insert_overrides;
  FormatOverrides format_overrides;
};
void region_unpin_delivery(const Application& app, const RegionsEnvironment& env, const RegionDelivery& delivery);

// Appends `text` to a live region's field after checking that its application is in front, no secure
// input or password field has the focus, and the pinned field still has it; any doubt demotes the
// region. A region that is not live, not found, or whose application is not in front is skipped.
void region_write(const Application& app, const RegionsEnvironment& env, const std::string& name,
                  const std::string& text);

// Turns a live region into a card and shows it; the hint at most once per kRegionCardHintQuiet.
void demote_region(const Application& app, const RegionsEnvironment& env, const std::string& name,
                   const std::string& reason);

// The reason a failed write gives: its message, and " (write accepted — unverified)" after it when
// the write was accepted but the selection did not move.
std::string append_unverified_note(const AxWrite& write);

// Moves the active region's session out (the region is then attached); none when no region is active
// or its session is already taken.
std::optional<RegionSession> take_active_region_session(AppState& state);
// Gives the session back to region `name`, or archives its text when that region is gone; then the
// card and the list.
void store_region_session(const Application& app, const std::string& name, Engine engine);

// A region's card window: "region-{slug}" showing "index.html#region/{slug}", titled "Quill — {name}",
// 340 × 230 points, built hidden, undecorated, transparent, on top and resizable.
platform::WindowSpec region_card_window_spec(std::string_view slug, std::string_view name);
// Where a card opens beside its anchor: 12 points right of the caret's left edge and 12 below it.
inline constexpr double kRegionCardOffset = 12;
inline double region_card_x(const CaretRect& anchor) { return anchor.x + kRegionCardOffset; }
inline double region_card_y(const CaretRect& anchor) { return anchor.y + anchor.height + kRegionCardOffset; }

// Shows region `name`'s card window beside its anchor, building it on first use, and sends the card.
void open_region_card_window(const Application& app, const RegionsEnvironment& env, const std::string& name);

// The program's regions over `env`.
class Regions final : public RegionOperations {
 public:
  explicit Regions(RegionsEnvironment env) : env_(std::move(env)) {}

  std::optional<RegionSession> take_active_region_session(const Application& app) override;
  void store_region_session(const Application& app, const std::string& name, Engine engine) override;
  void region_write(const Application& app, const std::string& name, const std::string& tail) override;
  void demote_region(const Application& app, const std::string& name, const std::string& reason) override;
  void emit_region_card_live(const Application& app, const std::string& name, const std::string& plain,
                             const std::string& markdown) override;
  void apply_region_request(const Application& app, const std::vector<Outcome>& outcomes) override;
  void emit_region_card(const Application& app, const std::string& name) override;
  void emit_regions_list(const Application& app) override;
  void focus_region(const Application& app, const std::string& name) override;
  void unpin_region(const Application& app, const std::optional<std::string>& name) override;
  void park_region(const Application& app, const std::optional<std::string>& name) override;
  void sync_region(const Application& app, const std::optional<std::string>& name) override;
  std::string regions_list_json(const Application& app) override;
  std::optional<std::string> region_card_json(const Application& app, std::string_view slug) override;

 private:
  RegionsEnvironment env_;
};

}  // namespace quillon
