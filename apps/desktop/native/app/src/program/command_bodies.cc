/*
 * Connects command names to the functions that carry them out. Registration hands the dispatcher a
 * callable for each name, some directly and some through the register functions of other modules.
 * When a command is called, its body reads its arguments by position, runs the operation on the
 * call's app or shell and replies through the same call. The services that bodies share are
 * function-local statics, built on first use. They ask for the desktop at each use instead of
 * keeping it, so their answers follow whether one is open at that moment.
 */
#include "program/command_bodies.h"

#include <string>

#include "ai/provider_keys.h"
#include "commands/export_commands.h"
#include "commands/guide_window.h"
#include "commands/region_commands.h"
#include "commands/library_commands.h"
#include "commands/macro_commands.h"
#include "commands/permission_commands.h"
#include "commands/provider_key_commands.h"
#include "commands/settings_commands.h"
#include "commands/typed_command.h"
#include "docards/docard_operations.h"
#include "files/user_folders.h"
#include "hotkeys/modkey_tap.h"
#include "insert/pasteboard.h"
#include "launch/linux/gio_launcher.h"
#include "lens/lens_restart.h"
#include "listening/listening.h"
#include "logging/log_line.h"
#include "pill/finish_request.h"
#include "pill/pill_card_state.h"
#include "pill/pill_environment.h"
#include "pill/pill_handoff.h"
#include "pill/pill_selftest.h"
#include "program/program_desktop.h"
#include "program/setup.h"
#include "publishing/publish.h"
#include "records/json_writer.h"
#include "records/settings_json.h"
#include "sessions/session_commands.h"
#include "sessions/tutorial_sandbox.h"
#include "setup_status/model_setup.h"
#include "target_apps/mic_permission.h"

namespace quillon {
namespace {

// The program's one launcher: programs through GLib, links through GIO, the file manager over D-Bus.
platform::Launcher& program_launcher() {
  static platform::GioLauncher launcher;
  return launcher;
}

// The program's permission services: the system's microphone access, the insertion's check of the
// X11 desktop, the program's modifier-key tap, and launches through GLib and GIO.
const PermissionServices& program_permission_services() {
  // Declared before the services that are given it: statics are destroyed in reverse order, so it
  // is also still there while they are torn down.
  static ModkeyTapCommands modkey(program_modkey_tap());
  static const PermissionServices services{
      .mic = system_mic_access(),
      .input_trusted =
          [] {
            // The local shared pointer keeps the desktop alive between the null check and the
            // query. Without a desktop the input counts as not trusted.
            const std::shared_ptr<ProgramDesktop> desktop = program_desktop();
            return desktop != nullptr && layers_of(*desktop).secure.input_trusted();
          },
      .modkey = modkey,
      .launcher = program_launcher(),
      .program_dirs = platform::system_program_dirs(),
  };
  return services;
}

}  // namespace

const ExportServices& program_export_services() {
  static const ExportServices services{
      .launcher = program_launcher(),
      .rendering = rendering(),
      .write_clipboard = [](const RenderedText& text) -> Status {
        // Looked up at each copy and held until the write has returned, so a desktop closed
        // meanwhile is not destroyed under it.
        const std::shared_ptr<ProgramDesktop> desktop = program_desktop();
        if (desktop == nullptr) return make_error(std::string(kClipboardNeedsDesktop));
        // The number that a successful write yields is dropped; the caller learns only success or
        // the error text.
        Result<std::int64_t> written = layers_of(*desktop).clipboard.write(rendered_clipboard_items(text));
        if (!written) return make_error(written.error());
        return ok_status();
      },
      .system_name = [] { return system_name(); },
      .secrets = secret_store(),
  };
  return services;
}

namespace {

// A saved record's effects: the preparation of a new model on `ql-preload`, the dictation key re-armed on
// a `ql-modkey-setup` worker (arming may hold "settings lock" while a new tap reports), the log.
const SettingsEffects& program_settings_effects() {
  // The callables capture nothing and receive the application with each call, so this one static
  // object is tied to no particular application.
  static const SettingsEffects effects{
      .preload = [](const Application& app) { spawn_preload(app); },
      .rearm_modkey =
          [](const Application& app) {
            // The capture refers to the application itself, not to the lambda's parameter, so it
            // stays valid after this lambda returns. The application must outlive the worker.
            app.workers().start("ql-modkey-setup", "spawn modkey setup",
                                [&app](std::stop_token) { modkey_setup_thread(app); });
          },
      .log = [](std::string_view line) { log_line(line); },
      .provider_key = [](std::string_view provider) { return provider_key(provider); },
  };
  return effects;
}

}  // namespace

// The bodies capture only `kind` and `show_main_window`; the rest comes from the call or from
// shared services. `show_main_window` is copied into the handoff body, so whatever it refers to
// must live as long as the dispatcher can run that body.
void register_command_bodies(CommandDispatcher& dispatcher, std::function<void()> show_main_window) {
  // Permissions, the dictation key and its key test.
  register_permission_bodies(dispatcher, program_permission_services());
  // Export, copy and diagnostics.
  register_export_bodies(dispatcher, program_export_services());
  // The cheat sheet's own window.
  dispatcher.set_body("guide_popout", [](const CommandCall& call) { call.answer(guide_popout(call.shell)); });
  // guide_dock gives no result to pass on, so the body answers success itself, which reaches the
  // front end as `null`.
  dispatcher.set_body("guide_dock", [](const CommandCall& call) {
    guide_dock(call.app, call.shell);
    call.answer(ok_status());
  });
  // The Settings page.
  register_settings_bodies(dispatcher, program_settings_effects());
  // Provider keys in the desktop's keyring.
  register_provider_key_bodies(dispatcher, secret_store());
  dispatcher.set_body("get_doc", [](const CommandCall& call) { call.answer_json(get_doc(call.app)); });
  // The status is JSON text already, so it goes to the responder as it is.
  dispatcher.set_body("model_setup_status",
                      [](const CommandCall& call) { call.responder.resolve(model_setup_status_json(call.app)); });
  // A refusal to start, such as microphone access being off, becomes a failed reply with the
  // refusal's text as its error.
  dispatcher.set_body("toggle_listening",
                      [](const CommandCall& call) { call.answer(start_or_stop_listening(call.app)); });
  // On a `ql-command` worker: the system's prompt may wait for the person.
  dispatcher.set_body("request_mic_access", [](const CommandCall& call) {
    // One JSON text serves both the event and the reply: a denied request gives "denied" with its
    // quotes in both. The event goes out first, and its result is ignored so that a failed emit
    // can't keep the caller from its reply.
    const std::string answer = json_text(std::string(mic_permission_name(request_mic_access(system_mic_access()))));
    (void)call.app.windows().emit_to("main", "mic_access", answer);
    call.responder.resolve(answer);
  });
  // Both names share one body. `kind` is captured by value because the loop's variables are gone
  // by the time a command runs.
  for (const auto& [name, kind] : {std::pair{"pill_send", FinishKind::Commit}, std::pair{"pill_discard", FinishKind::Discard}}) {
    dispatcher.set_body(name, [kind](const CommandCall& call) {
      pill_finish_request(call.app, program_pill_environment(), kind, std::nullopt);
      call.answer(ok_status());
    });
  }
  dispatcher.set_body("pill_handoff", [show_main_window](const CommandCall& call) {
    // The callback borrows the call and `show_main_window` by reference, so pill_handoff must use
    // it before returning and must not keep it.
    call.answer(pill_handoff(call.app, program_pill_environment(), [&] {
      // Calling an empty std::function throws, and the parameter is empty by default, hence the
      // test before the call.
      if (show_main_window) {
        show_main_window();
      } else {
        (void)call.shell.show_window("main");
      }
    }));
  });
  dispatcher.set_body("pill_lens_restart", [](const CommandCall& call) {
    pill_lens_restart(call.app, program_pill_environment());
    call.answer(ok_status());
  });
  // Argument 0 is the command's `open`. A call without a boolean there fails and leaves the card
  // as it was.
  dispatcher.set_body("pill_set_card_open", [](const CommandCall& call) {
    set_pill_card_open(call.app, program_pill_environment(), call.args.flag(0));
    call.answer(ok_status());
  });
  // Regions: the list, a card window's contents and its buttons.
  dispatcher.set_body("regions_list",
                      [](const CommandCall& call) { call.answer_json(regions_list(call.app, region_operations())); });
  dispatcher.set_body("region_card_state", [](const CommandCall& call) {
    call.answer_json(region_card_state(call.app, region_operations(), call.args.text(0)));
  });
  // Both arguments are text, so swapping the positions would still compile; they have to follow
  // the order in which the command declares them.
  dispatcher.set_body("region_action", [](const CommandCall& call) {
    call.answer(region_action(call.app, region_operations(), call.args.text(0), call.args.text(1)));
  });
  // Sessions, their events and the tutorial's practice session.
  dispatcher.set_body("new_session",
                      [](const CommandCall& call) { call.answer(new_session(call.app, docard_operations())); });
  dispatcher.set_body("sessions_list", [](const CommandCall& call) { call.answer_json(sessions_list(call.app)); });
  dispatcher.set_body("open_session", [](const CommandCall& call) {
    call.answer(open_session(call.app, docard_operations(), call.args.text(0)));
  });
  dispatcher.set_body("delete_session", [](const CommandCall& call) {
    call.answer(delete_session(call.app, docard_operations(), call.args.text(0)));
  });
  dispatcher.set_body("event_info",
                      [](const CommandCall& call) { call.answer_json(event_info(call.app, call.args.integer(0))); });
  dispatcher.set_body("tutorial_sandbox", [](const CommandCall& call) {
    call.answer(tutorial_sandbox(call.app, docard_operations(), call.args.text(0)));
  });
  dispatcher.set_body("tutorial_leave",
                      [](const CommandCall& call) { call.answer(tutorial_leave(call.app, docard_operations())); });
  // The typed command and the language-model retry.
  dispatcher.set_body("command", [](const CommandCall& call) { call.answer_json(command(call.app, call.args.text(0))); });
  dispatcher.set_body("retry_t3", [](const CommandCall& call) { call.answer(retry_t3(call.app, call.args.integer(0))); });
  // Library entries, templates and macros.
  dispatcher.set_body("globals_list", [](const CommandCall& call) { call.answer_json(globals_list(call.app)); });
  // The positions mix types: two texts, then a flag at 2. Each accessor has to fit the argument
  // declared at its position.
  dispatcher.set_body("global_set", [](const CommandCall& call) {
    call.answer(global_set(call.app, call.args.text(0), call.args.text(1), call.args.flag(2)));
  });
  dispatcher.set_body("global_delete",
                      [](const CommandCall& call) { call.answer(global_delete(call.app, call.args.text(0))); });
  dispatcher.set_body("templates_list", [](const CommandCall& call) { call.answer_json(templates_list(call.app)); });
  // The second argument is a list of slots, not a text, number or flag, so the command needs its
  // own reader. The type that reader produces must be the one the body asks for with `object`.
  dispatcher.set_object_reader("template_create", object_reader(&read_template_slots));
  dispatcher.set_body("template_create", [](const CommandCall& call) {
    call.answer(template_create(call.app, call.args.text(0), call.args.object<std::vector<TemplateSlot>>(1)));
  });
  dispatcher.set_body("template_delete",
                      [](const CommandCall& call) { call.answer(template_delete(call.app, call.args.text(0))); });
  dispatcher.set_body("macros_list", [](const CommandCall& call) { call.answer_json(macros_list(call.app)); });
  dispatcher.set_body("macro_delete",
                      [](const CommandCall& call) { call.answer(macro_delete(call.app, call.args.text(0))); });
  // The reply says only that the text was handed over; whatever comes of the command is not part
  // of it.
  dispatcher.set_body("pill_command", [](const CommandCall& call) {
    run_pill_command(call.app, program_pill_environment(), call.args.text(0));
    call.answer(ok_status());
  });
}

}  // namespace quillon
