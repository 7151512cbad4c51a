/*
 * Runs the program from launch to exit status. run_quillon claims the instance, prepares the state
 * and picks a shell, and run_application then fits its handlers to that shell before the loop
 * starts. Store, settings and engine are first built as plain values, then moved into one AppState
 * that the application shares with its handlers. On the way out the order matters: the session is
 * saved at the exit request, the late callbacks are removed, the workers are joined, and only then
 * is the desktop closed.
 */
#include "program/run.h"

#include <utility>

#include "app/application.h"
#include "dotenv/dotenv.h"
#include "config/environment.h"
#include "cpu/cpu_baseline.h"
#include "engine_config/engine_config.h"
#include "hotkey_channel/hotkey_channel.h"
#include "log_file/log_file.h"
#include "logging/log_line.h"
#include "logging/panic.h"
#include "memory/heap_tuning.h"
#include "persistence/persist.h"
#include "program/program_desktop.h"
#include "shell/packed_assets.h"
#include "shell/placeholder_assets.h"
#include "program/command_bodies.h"
#include "program/fatal_alert.h"
#include "program/main_window.h"
#include "pill/pill_finalize.h"
#include "program/setup.h"
#include "program/shell_config.h"
#include "registry/registry.h"
#include "state/settings_row.h"
#include "updater/updater_config.h"
#include "ui_assets.h"

namespace quillon {

Result<std::string> choose_current_session(Store& store) {
  QUILLON_TRY_ASSIGN(std::optional<std::string> newest, store.newest_session_id());
  // Having no ordinary session is an empty optional, not an error. A store failure has therefore
  // returned above and never leads to a new session.
  if (newest) return std::move(*newest);
  return store.create_session(unix_seconds_now());
}

Engine build_session_engine(const AppSettings& settings, Store& store) {
  Engine engine;
  apply_settings_to_engine(settings, engine);
  engine.library = load_globals_into_engine(store);
  engine.templates = load_templates_into_engine(store);
  // The stored macro set, so that the first save writes the macros table back unchanged.
  if (auto macros = store.load_macros(); macros) engine.user_macros = std::move(macros).value();
  return engine;
}

Result<std::shared_ptr<AppState>> open_application_state() {
  QUILLON_TRY_ASSIGN(Store store, Store::open());
  AppSettings settings = load_settings(store);
  QUILLON_TRY_ASSIGN(std::string session_id, choose_current_session(store));
  // Built while store and settings are still locals, since the next line moves both away.
  Engine engine = build_session_engine(settings, store);
  return std::make_shared<AppState>(std::move(engine), std::move(session_id), std::move(store), std::move(settings));
}

std::shared_ptr<AppState> prepare_application() {
  // On a failure the store's connection has closed before the alert holds the process.
  Result<std::shared_ptr<AppState>> state = open_application_state();
  // The alert ends the process, so value() below is reached only with a state.
  if (!state) show_fatal_alert(storage_failure_message(state.error()));
  return std::move(state).value();
}

namespace {

// The front end built into the program; the stand-in page if it does not unpack.
platform::AssetMap front_end_assets() {
  Result<platform::AssetMap> unpacked = platform::unpack_assets(packed_ui_assets());
  if (unpacked) return std::move(unpacked).value();
  log_line("front end: " + unpacked.error() + " — showing the stand-in page");
  return platform::placeholder_assets();
}

}  // namespace

void save_before_exit(const Application& app) {
  // Stopping comes first, so that newly accepted work cannot change the session after its last
  // save. The archive step's result is dropped because the session has to be saved whatever became
  // of the take.
  app.stop_accepting_work();
  (void)archive_open_take_at_exit(app);
  persist_before_exit(app);
}

int run_shell(platform::Shell& shell, std::shared_ptr<AppState> state, bool updater_enabled,
              platform::SingleInstance* instance) {
  return run_application(shell, std::make_shared<Application>(std::move(state), shell),
                         SetupOptions{.updater = updater_enabled}, instance);
}

int run_application(platform::Shell& shell, const AppHandle& app, const SetupOptions& options,
                    platform::SingleInstance* instance) {
  shell.set_assets(front_end_assets());
  auto commands = std::make_shared<CommandDispatcher>(*app, shell);
  // A weak pointer, so this callback does not prolong the application's life; once the application
  // is gone, the callback does nothing.
  register_command_bodies(*commands, [weak = std::weak_ptr<Application>(app), &shell] {
    if (const AppHandle held = weak.lock()) show_main_window(held, shell);
  });
  shell.set_command_handler([app, commands](std::string_view label, std::string_view command, std::string_view args,
                                            platform::CommandResponder& responder) {
    return commands->dispatch(label, command, args, responder);
  });
  shell.set_shortcut_handler([](std::string_view chord, platform::ShortcutState key) {
    // Every key state other than Pressed is passed on as false.
    on_global_shortcut(chord, key == platform::ShortcutState::Pressed);
  });
  // This return comes before the loop and before the desktop opens, so neither has to be wound
  // down here.
  if (Status created = shell.create_window(main_window_spec()); !created) {
    log_line("error while creating the main window: " + created.error());
    return 101;
  }
  if (instance != nullptr)
    instance->on_activated([app, &shell] {
      log_line("launched again: showing the session window");
      show_main_window(app, shell);
    });
  // No window can be reached any more, but the open take and the session can still be saved.
  shell.on_display_lost([app] { save_before_exit(*app); });
  platform::Shell::RunResult result = shell.run(
      [&] {
        // The desktop that takes the text: without it the program runs on and refuses insertions.
        if (options.desktop && shell.on_desktop_session())
          if (const Status opened = open_program_desktop(shell); !opened) log_line("target: " + opened.error());
        return setup_app(app, shell, options);
      },
      [app](platform::RunEvent event) {
        if (event != platform::RunEvent::ExitRequested) return;
        save_before_exit(*app);
      });
  // Both callbacks hold a reference to the application, and the second one also uses the shell,
  // which the caller may destroy after this function returns. Neither may stay registered past the
  // loop.
  shell.on_display_lost(nullptr);
  if (instance != nullptr) instance->on_activated(nullptr);
  // The workers use the shell: every one has ended before the caller may destroy it.
  app->join_workers();
  close_program_desktop();
  // A setup failure is raised only now, because panic ends the process: the workers have been
  // joined by then, and a pending clipboard restore has been carried out by the close.
  if (!result.setup_status) panic("error while running the application: " + result.setup_status.error());
  return result.status;
}

// There are three outcomes. A primary instance goes on to report later launches, a secondary one
// makes run_quillon end with status 0, and nullptr lets start-up go on without an instance.
std::unique_ptr<platform::SingleInstance> claim_single_instance() {
  Result<std::unique_ptr<platform::SingleInstance>> claimed = platform::SingleInstance::claim(kApplicationId);
  if (!claimed) {
    log_line("single instance: " + claimed.error());
    return nullptr;
  }
  std::unique_ptr<platform::SingleInstance> instance = std::move(claimed).value();
  if (!instance->is_secondary()) return instance;
  // If the first copy cannot be woken, nullptr is returned and not the secondary instance, since
  // run_quillon would otherwise end with nothing shown to the user.
  if (Status asked = instance->activate_primary(); !asked) {
    log_line("single instance: " + asked.error());
    return nullptr;
  }
  log_line("Quillon is already running: asked it to show its session window");
  return instance;
}

bool decide_region_verbs() {
  if (env_text("QUILLON_DEBUG_REGIONS") != "1") return false;
  // The variable alone is not enough: enabling can still be refused, and then the answer is false
  // with nothing logged.
  if (!enable_region_verbs()) return false;
  log_line("regions: spoken region verbs enabled");
  return true;
}

int run_quillon() {
  platform::keep_freed_memory_for_reuse();
  open_log_file();
  load_dotenv();
  // Before the store: its lock would refuse a second copy that only has to wake the first.
  std::unique_ptr<platform::SingleInstance> instance = claim_single_instance();
  if (instance && instance->is_secondary()) return 0;
  (void)decide_region_verbs();
  std::shared_ptr<AppState> state = prepare_application();
  report_local_engine_cpu_support();
  const bool updater_on = updater_enabled(updater_plugin_config());
  std::unique_ptr<platform::Shell> shell = platform::make_desktop_shell();
  if (!shell) {
    // A missing display is not fatal. The headless shell goes through the same run_shell, so the
    // session is still saved at the exit request.
    log_line("shell: no display available — running without windows");
    shell = platform::make_headless_shell();
  }
  // shell and instance are only lent. Both belong to this function and outlive the call, which
  // joins the workers before it returns.
  return run_shell(*shell, std::move(state), updater_on, instance.get());
}

}  // namespace quillon
