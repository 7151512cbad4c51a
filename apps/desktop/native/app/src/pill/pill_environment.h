// Everything the pill controller reaches beyond the application state and the windows: the clock and
// the waits of its timed steps, listening control, the capture service's press marks, the desktop
// (front application, focused field, lens, regions, do cards) and the hotkey channel. The program's
// answers come from `program_pill_environment()`; tests put doubles and a manual clock in their place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ai/language_model.h"
#include "app/application.h"
#include "commands/outcome_requests.h"
#include "concurrency/worker.h"
#include "docards/docard_operations.h"
#include "hotkey_channel/hotkey_channel.h"
#include "pill_state/pill_state.h"
#include "target_apps/insertion.h"
#include "target_apps/lens.h"
#include "target_apps/region_operations.h"
#include "target_apps/rendering.h"
#include "target_apps/target_apps.h"
#include "util/result.h"

namespace quillon {

struct CommitJob;  // pill/pill_commit.h

struct PillEnvironment {
  // The steady clock every instant of the pill is read from.
  std::function<PillInstant()> now;
  // Every timed wait of the pill's threads (the 40 ms read wait excepted, which is a channel wait):
  // the flush watchdog, the 10 ms polls of finalize, the delayed panel release. Cut short by stop.
  StopWait sleep;
  // How long the paint thread waits for the summon's field read before it shows the panel without it.
  std::chrono::milliseconds summon_read_wait{40};
  // One log line, without its line feed.
  std::function<void(std::string_view line)> log;

  // Listening control (listening/listening_control.h, listening/listening.h, tray/tray_title.h).
  std::function<Status(const Application& app, bool resume_after_prompt)> start_listening;
  std::function<void(const Application& app)> stop_listening;
  std::function<Result<bool>(const Application& app)> start_or_stop_listening;
  std::function<void(const Application& app, bool listening)> update_tray_listening;

  // The capture service: audio from now on belongs to `press_id` (MarkPress), or not (ClearPress).
  std::function<void(std::uint64_t press_id)> mark_press;
  std::function<void(std::uint64_t press_id)> clear_press;

  // The send branch of a finished take (pill/pill_commit.h); empty: `commit_take` with this environment.
  std::function<void(const Application& app, CommitJob job)> commit;

  // The hotkey channel (TeardownDone).
  std::function<bool(HotkeyCommand command)> send_hotkey;
  // The engine label chosen for a take (QUILLON_MODEL, else the settings).
  std::function<std::string(const Application& app)> engine_label;
  // Cloud fallbacks since launch.
  std::function<std::uint32_t()> cloud_fallback_count;
  // The millisecond stamp of the last press (hotkey_channel/hotkey_channel.h).
  std::function<std::uint64_t()> last_press_ms;

  TargetApps* targets = nullptr;
  LensOperations* lens = nullptr;
  RegionOperations* regions = nullptr;
  DocardOperations* docards = nullptr;
  Insertion* insertion = nullptr;
  // Text for the target in the form it reads best (plain or Markdown, rich copies).
  Rendering* rendering = nullptr;
  // The pill's language-model steps.
  LanguageModel* language_model = nullptr;
  // Template saves and tutorial requests spoken in the pill.
  OutcomeRequests* requests = nullptr;
};

// The program's environment: the steady clock, the real waits, and the program's services.
const PillEnvironment& program_pill_environment();

// Whole milliseconds from `from` to `to`; 0 when `to` is earlier.
std::uint64_t whole_ms_between(PillInstant from, PillInstant to);

}  // namespace quillon
