/*
 * Collects in one table what the pill's code calls outside itself: the clock, listening control,
 * capture marks, the hotkey channel and the services for targets, insertion and requests. The
 * table is filled once, on the first call, and is constant afterwards, so the pill's functions all
 * work with the same set.
 */
#include "pill/pill_environment.h"

#include "pill/pill_commit.h"

#include "capture/capture_service.h"
#include "listening/listening_control.h"
#include "tray/tray_title.h"
#include "logging/log_line.h"
#include "preparation/engine_label.h"
#include "preparation/prepare_engine.h"
#include "listening/listening.h"

namespace quillon {

const PillEnvironment& program_pill_environment() {
  static const PillEnvironment environment = [] {
    PillEnvironment env;
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = wait_unless_stopped;
    env.log = [](std::string_view line) { log_line(line); };
    env.start_listening = [](const Application& app, bool resume_after_prompt) {
      return start_listening(app, resume_after_prompt);
    };
    env.stop_listening = [](const Application& app) { stop_listening(app); };
    env.start_or_stop_listening = [](const Application& app) { return start_or_stop_listening(app); };
    env.update_tray_listening = [](const Application& app, bool listening) { update_tray_listening(app, listening); };
    env.mark_press = [](std::uint64_t press_id) { program_capture().mark_press(press_id); };
    env.clear_press = [](std::uint64_t press_id) { program_capture().clear_press(press_id); };
    env.commit = [](const Application& app, CommitJob job) {
      // Asks for the finished table when a job runs, since the local one ends with the
      // initialiser. Calling this while the table is still being filled would enter the same
      // initialisation again.
      commit_take(app, program_pill_environment(), std::move(job));
    };
    env.send_hotkey = [](HotkeyCommand command) { return send_hotkey_command(command); };
    env.engine_label = [](const Application& app) { return engine_label(app.state()); };
    env.cloud_fallback_count = [] { return fallback_count(); };
    env.last_press_ms = [] { return last_press_ms(); };
    // The pointers from here on own nothing; the objects behind them have to last as long as the
    // table.
    env.targets = &target_apps();
    env.lens = &lens_operations();
    env.regions = &region_operations();
    env.docards = &docard_operations();
    env.insertion = &insertion();
    env.rendering = &rendering();
    env.language_model = &language_model();
    env.requests = &outcome_requests();
    return env;
  }();
  return environment;
}

std::uint64_t whole_ms_between(PillInstant from, PillInstant to) {
  // Keeps a negative difference from becoming a huge unsigned number. Otherwise fractions are cut
  // off: 1999 microseconds give 1.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace quillon
