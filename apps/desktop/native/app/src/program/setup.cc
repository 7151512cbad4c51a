#include "program/setup.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/app_error.h"
#include "app/build_info.h"
#include "capture/capture_service.h"
#include "docards/docard_operations.h"
#include "clock/stamps.h"
#include "config/environment.h"
#include "hotkey_channel/hotkey_channel.h"
#include "hotkeys/hotkey_dispatcher.h"
#include "hotkeys/modkey_fsm.h"
#include "hotkeys/modkey_tap.h"
#include "hotkeys/shortcut_notice.h"
#include "hydration/hydrate.h"
#include "program/program_desktop.h"
#include "listening/idle_unloader.h"
#include "listening/listening.h"
#include "logging/log_line.h"
#include "program/command_bodies.h"
#include "persistence/persist.h"
#include "pill_interface/pill_controller.h"
#include "pill/pill_environment.h"
#include "pill/pill_selftest.h"
#include "preparation/preload.h"
#include "records/json_writer.h"
#include "program/main_window.h"
#include "program/tray.h"
#include "state/settings_row.h"
#include "target_apps/mic_permission.h"
#include "updater/update_check.h"

#if QUILLON_PULSE_INPUT
#include "audio/pulse_audio_input.h"
#endif

namespace quillon {
namespace {

bool labs_enabled_exactly() {
  const std::optional<std::string> labs = env_text("QUILLON_LABS");
  return labs && *labs == "1";
}

// The labs-only realtime engine is hidden unless QUILLON_LABS is exactly "1": fall back to the
// default engine, in memory and in the settings row, and tell the main window.
void migrate_labs_engine(const Application& app) {
  AppState& state = app.state();
  AppSettings copy;
  {
    auto settings = state.settings->lock();
    if (settings->model != kLabsRealtimeModel || labs_enabled_exactly()) return;
    settings->model = std::string(kDefaultModel);
    copy = *settings;
  }
  (void)save_settings(copy, *state.store->lock());  // not essential: the live settings hold the change
  log_line("labs_migration: scribe-realtime → parakeet (labs off)");
  (void)app.windows().emit_to(
      "main", "cloud_fallback",
      json_text(std::string("the Labs streaming engine is hidden in this build — switched to Parakeet")));
}

}  // namespace

platform::WindowSpec pill_window_spec() {
  platform::WindowSpec spec;
  spec.label = "pill";
  spec.page = "index.html#pill";
  spec.width = 444;
  spec.height = 194;
  spec.visible = false;
  spec.resizable = false;
  spec.transparent = true;
  spec.decorations = false;
  spec.always_on_top = true;
  return spec;
}

namespace {

// The program's side of the hotkey dispatcher. The keep-alive probe runs among the application's
// workers; the main window is shown on the main thread.
HotkeyDispatchServices program_hotkey_services(const AppHandle& app, platform::Shell& shell) {
  const Application& application = *app;
  auto keep_alive = std::make_shared<BackendKeepAlive>(now_ms_stamp, [&application](std::shared_ptr<SpeechEngine> engine) {
    application.workers().start("ql-keepalive", "spawn keepalive",
                                [engine = std::move(engine)](std::stop_token) { engine->probe(); });
  });
  HotkeyDispatchServices services;
  services.pill = &pill_controller();
  services.docards = &docard_operations();
  services.mic = &system_mic_access();
  services.prewarm_capture = [] { program_capture().prewarm(); };
  services.mark_press = [](std::uint64_t press_id) { program_capture().mark_press(press_id); };
  services.keep_backend_warm = [keep_alive, &application] { keep_alive->attempt(application.state()); };
  services.toggle_listening = [&application] { return start_or_stop_listening(application); };
  services.show_main_window = [weak = std::weak_ptr<Application>(app), &shell] {
    shell.post([weak, &shell] {
      if (const AppHandle app = weak.lock()) show_main_window(app, shell);
    });
  };
  // The formed document's plain text on the clipboard; a refusal (no desktop) goes to the log.
  services.copy_formed = [&application] {
    const Status copied = copy_formed_plain_text(application, program_export_services());
    if (!copied) log_line("copy_formed: " + copied.error());
  };
  services.send_to_previous_app = [&application, &shell] { program_send_to_previous_app(application, &shell); };
  return services;
}

}  // namespace

namespace {

// The switches of the last setup that later calls consult (a model change, a re-armed key).
std::atomic<bool> setup_engines_on{true};
std::atomic<bool> setup_desktop_on{true};

}  // namespace

bool modkey_tap_allowed() { return setup_desktop_on.load(); }

void spawn_preload(const Application& app) {
  if (!setup_engines_on.load()) {
    log_line(kPreloadSkippedLine);
    return;
  }
  app.workers().start("ql-preload", "spawn preload",
                      [&app, sources = builtin_engine_sources()](std::stop_token stop) {
                        preload_engines(app, sources, std::move(stop));
                      });
}

Status setup_app(const AppHandle& app, platform::Shell& shell, const SetupOptions& options) {
  AppState& state = app->state();
  setup_engines_on.store(options.engines);
  setup_desktop_on.store(options.desktop);

  // The microphone every capture opens; until it is set, capture answers "no input device".
#if QUILLON_PULSE_INPUT
  set_program_audio_input(std::make_shared<PulseAudioInput>());
#endif

  // 1. Labs migration of the engine choice.
  migrate_labs_engine(*app);

  // 2. The main window: geometry, then its event handler.
  if (shell.has_window(kMainWindowLabel)) attach_main_window(app, shell);

  // 3. Global shortcuts. Desktops keep some of these chords for themselves (most give Alt+Space to the
  // window menu): a chord that cannot be had is reported, and the program runs on without it.
  for (std::string_view chord : kGlobalShortcuts) {
    const Status registered = shell.register_shortcut(chord);
    if (registered) continue;
    log_line("shortcut " + std::string(chord) + " unavailable: " + registered.error());
    (void)emit_app_error(*app, shortcut_unavailable_notice(chord, registered.error()));
  }

  // 4. The pill window, hidden, as a floating panel.
  QUILLON_TRY(shell.create_window(pill_window_spec()));
  shell.make_floating_panel("pill");

  // 5. The build line.
  log_line("quillon build " + std::string(build_id()));

  // 6. Hotkey commands: the sender goes to its process-wide slot, the receiver to `hotkey-dispatch`.
  {
    auto [sender, receiver] = make_channel<HotkeyCommand>();
    if (install_hotkey_sender(std::move(sender))) {
      app->workers().start("hotkey-dispatch", "spawn hotkey dispatcher",
                           [receiver = std::move(receiver), &app = *app,
                            services = program_hotkey_services(app, shell)](std::stop_token stop) mutable {
                             hotkey_dispatch_loop(app, receiver, std::move(stop), services);
                           });
    }
  }

  // 7. Modifier-key events: the same, read by `modkey-fsm`; the debug injector feeds them when asked to.
  {
    auto [sender, receiver] = make_channel<ModkeyEvent>();
    if (install_modkey_sender(std::move(sender))) {
      app->workers().start("modkey-fsm", "spawn modkey fsm",
                           [receiver = std::move(receiver)](std::stop_token stop) mutable {
                             modkey_fsm_loop(receiver, program_modkey_services(), steady_wait_clock(), std::move(stop));
                           });
      if (std::getenv("QUILLON_DEBUG_MODKEY") != nullptr) {
        app->workers().start("", "failed to spawn thread",
                             [value = env_text("QUILLON_DEBUG_MODKEY").value_or("")](std::stop_token stop) {
                               modkey_debug_injector(value, modkey_sender(), wait_unless_stopped,
                                                     [](std::string_view line) { log_line(line); }, std::move(stop));
                             });
      }
    }
  }

  // 8. The dedicated modifier key, armed from the settings off the main thread (a new tap may take up to
  // 2 s to report).
  app->workers().start("ql-modkey-setup", "spawn modkey setup",
                       [&app = *app](std::stop_token) { modkey_setup_thread(app); });

  // 9. Persist channel and the persister: from here on save requests no longer save at once.
  {
    auto [sender, receiver] = make_channel<PersistRequest>();
    state.persist_tx.lock()->emplace(std::move(sender));
    app->workers().start("persister", "spawn persister",
                         [receiver = std::move(receiver), &app = *app](std::stop_token stop) mutable {
                           persister_main(std::move(stop), std::move(receiver), app);
                         });
  }

  // 10. Session hydration, then the idle model unloader.
  app->workers().start("ql-hydrate", "spawn hydrate", [&app = *app](std::stop_token stop) {
    hydrate_session(app, stop);
    // The sessions page's first list reads the first tokens of every session (tens of milliseconds
    // with thousands of them); read them once now, so the list the user opens answers from memory.
    if (!stop.stop_requested()) (void)app.state().store->lock()->list_session_rows();
  });
  app->workers().start("", "failed to spawn thread",
                       [&app = *app](std::stop_token stop) { idle_unloader_loop(app, std::move(stop)); });

  // 11. Speech-engine preload.
  spawn_preload(app);

  // 13. The debug auto-start, when QUILLON_DEBUG_LISTEN is set (to anything, the empty text included).
  if (std::getenv("QUILLON_DEBUG_LISTEN") != nullptr) {
    app->workers().start("", "failed to spawn thread",
                         [&app = *app](std::stop_token stop) { auto_start_listening(app, std::move(stop)); });
  }

  // 14. The pill self-test, when QUILLON_DEBUG_PILL is set.
  if (std::getenv("QUILLON_DEBUG_PILL") != nullptr) {
    app->workers().start("", "failed to spawn thread",
                         [&app = *app, value = env_text("QUILLON_DEBUG_PILL").value_or("")](std::stop_token stop) {
                           run_debug_sequence(app, program_pill_environment(), value, std::move(stop));
                         });
  }

  // 15. Tray.
  QUILLON_TRY(shell.create_tray(kTrayId, tray_icon(),
                                build_tray_menu(options.updater, std::nullopt, unavailable_menu_chords(shell)),
                                [app, &shell](std::string_view id) { on_tray_menu_event(app, shell, id); }));

  // 16. The periodic update check.
  if (options.updater) {
    app->workers().start("ql-updater", "spawn updater", [&app = *app, &shell](std::stop_token stop) {
      updater_thread_main(std::move(stop), app, shell);
    });
  }
  return ok_status();
}

}  // namespace quillon
