/*
 * Answers the permission and dictation key commands of the front end and opens the desktop's
 * settings programs. The key commands differ in what they do to the key tap first, and then all
 * build the same access record from the two configured keys and a fresh tap reading, which is sent
 * as JSON. Settings panes are tried as a list of programs until one starts, and an error event
 * goes to the main window when none does. The registration at the end ties each command name to
 * its function.
 */
#include "commands/permission_commands.h"

#include "config/environment.h"
#include "hotkey_channel/modkey_keys.h"
#include "records/json_writer.h"
#include "state/app_state.h"

namespace quillon {
namespace {

// Which of the two desktops with a settings program of their own XDG_CURRENT_DESKTOP names.
enum class DesktopFamily { Gnome, Kde, Other };

// Walks the colon-separated names and stops at the first known one. For "ubuntu:GNOME" the colon
// is at 6, "ubuntu" matches nothing, seven characters are removed and "GNOME" decides. Case
// counts, and an empty text gives Other.
DesktopFamily desktop_family(std::string_view current_desktop) {
  while (!current_desktop.empty()) {
    const std::size_t colon = current_desktop.find(':');
    const std::string_view name = current_desktop.substr(0, colon);
    // The dash in the prefix lets names like "GNOME-Classic" through but not a longer word that
    // merely starts with GNOME.
    if (name == "GNOME" || name.starts_with("GNOME-")) return DesktopFamily::Gnome;
    if (name == "KDE") return DesktopFamily::Kde;
    // Needed to end the walk after the last name: npos + 1 wraps to 0, so nothing would be removed
    // and the loop would never finish.
    if (colon == std::string_view::npos) break;
    current_desktop.remove_prefix(colon + 1);
  }
  return DesktopFamily::Other;
}

void answer_modkey_access(const CommandCall& call, const ModkeyAccess& access) {
  call.responder.resolve(modkey_access_json(access));
}

}  // namespace

// Any other id, "off" included, gets the general label, so the text is never empty.
std::string_view modkey_label(std::string_view key_id) {
  if (key_id == "fn") return "Fn";
  if (key_id == "right_cmd") return "Right Super";
  if (key_id == "right_opt") return "Right Alt";
  return "Dictation key";
}

ModkeyKeys read_modkey_keys(const Application& app) {
  // Both keys are read under one lock, so the pair cannot mix the settings from before and after a
  // change.
  auto settings = app.state().settings->lock();
  return {settings->dictation_key, settings->ptt_key};
}

ModkeyAccess build_modkey_access(const ModkeyKeys& keys, const ModkeyTapReading& tap) {
  ModkeyAccess access;
  access.required = uses_modkey(keys.first, keys.second);
  // Fixed to true, so when a key needs the tap, readiness depends on the tap alone.
  access.authorized = true;
  access.tap_enabled = tap.tap_enabled;
  // Without a key that needs the tap, the access is ready even while the tap is off.
  access.ready = !access.required || (access.authorized && access.tap_enabled);
  access.probe_armed = tap.probe_running;
  access.probe_count = tap.probe_presses;
  // The first key wins unless it is "off". With "off" and "right_cmd" the id is "right_cmd",
  // labelled "Right Super"; with both off, the id stays "off".
  access.key_id = keys.first == "off" ? keys.second : keys.first;
  access.key_label = std::string(modkey_label(access.key_id));
  return access;
}

std::string modkey_access_json(const ModkeyAccess& access) {
  JsonWriter w;
  w.begin_object();
  w.key("required").bool_value(access.required);
  w.key("authorized").bool_value(access.authorized);
  w.key("tap_enabled").bool_value(access.tap_enabled);
  w.key("ready").bool_value(access.ready);
  w.key("probe_armed").bool_value(access.probe_armed);
  w.key("probe_count").unsigned_value(access.probe_count);
  w.key("key_id").string_value(access.key_id);
  w.key("key_label").string_value(access.key_label);
  w.end_object();
  return w.take();
}

// Only looks: the tap is read but not set up again, unlike in a refresh.
ModkeyAccess modkey_access_status(const Application& app, const ModkeyTapControl& tap) {
  return build_modkey_access(read_modkey_keys(app), tap.read());
}

ModkeyAccess refresh_modkey_access(const Application& app, ModkeyTapControl& tap) {
  // Setup comes before the reading so that the answer shows its effect. The keys are the ones
  // setup returned, not a second look at the settings.
  const ModkeyKeys keys = tap.setup(app, false);
  return build_modkey_access(keys, tap.read());
}

// X11 has no Input Monitoring to ask for: access is granted, and the request re-arms the tap as a
// refresh does.
ModkeyAccess request_modkey_access(const Application& app, ModkeyTapControl& tap) {
  return refresh_modkey_access(app, tap);
}

ModkeyAccess start_modkey_probe(const Application& app, ModkeyTapControl& tap) {
  // Differs from a refresh only in passing true, which asks for the probe.
  const ModkeyKeys keys = tap.setup(app, true);
  return build_modkey_access(keys, tap.read());
}

ModkeyAccess cancel_modkey_probe(const Application& app, ModkeyTapControl& tap) {
  // Cancelling returns no keys, so the status that follows reads them from the settings.
  tap.cancel_probe();
  return modkey_access_status(app, tap);
}

// The order of the list is the order of the attempts. The microphone pane on KDE gives
// systemsettings, then pavucontrol; on an unknown desktop only pavucontrol is left. An empty list
// means that there is nothing to try.
std::vector<PaneProgram> settings_pane_programs(SettingsPane pane, std::string_view current_desktop) {
  const DesktopFamily family = desktop_family(current_desktop);
  std::vector<PaneProgram> programs;
  switch (pane) {
    case SettingsPane::Microphone:
      if (family == DesktopFamily::Gnome) programs.push_back({"gnome-control-center", {"sound"}});
      if (family == DesktopFamily::Kde) programs.push_back({"systemsettings", {"kcm_pulseaudio"}});
      programs.push_back({"pavucontrol", {"--tab=4"}});  // Input Devices
      break;
    case SettingsPane::Accessibility:
      if (family == DesktopFamily::Gnome) programs.push_back({"gnome-control-center", {"universal-access"}});
      if (family == DesktopFamily::Kde) programs.push_back({"systemsettings", {"kcm_access"}});
      break;
    case SettingsPane::InputMonitoring:
      break;
  }
  return programs;
}

// The break for input monitoring leads to the last return, which also keeps the function from
// ending without a text.
std::string_view settings_pane_missing_text(SettingsPane pane) {
  switch (pane) {
    case SettingsPane::Microphone:
      return "No sound settings program was found \u2014 open your desktop's sound settings and choose the "
             "microphone under Input (or install pavucontrol).";
    case SettingsPane::Accessibility:
      return "No accessibility settings program was found \u2014 open your desktop's settings \u2192 "
             "Accessibility.";
    case SettingsPane::InputMonitoring:
      break;
  }
  return "This desktop has no Input Monitoring setting \u2014 the dictation key is watched without one.";
}

void open_settings_pane(const Application& app, const PermissionServices& services, SettingsPane pane) {
  // An unset variable counts as an unknown desktop.
  const std::string desktop = env_text("XDG_CURRENT_DESKTOP").value_or("");
  for (const PaneProgram& program : settings_pane_programs(pane, desktop)) {
    const std::optional<std::filesystem::path> path = platform::find_installed_program(program.name, services.program_dirs);
    // A program that is not installed or fails to start moves the loop on to the next one. The
    // first that starts ends the function, so the error event is sent only after every attempt
    // failed.
    if (path && services.launcher.spawn(path->string(), program.args).ok()) return;
  }
  (void)app.windows().emit_to("main", "app_error", json_text(std::string(settings_pane_missing_text(pane))));
}

void register_permission_bodies(CommandDispatcher& dispatcher, const PermissionServices& services) {
  // The bodies below keep this pointer, so the services must live as long as the dispatcher can
  // call them.
  const PermissionServices* s = &services;
  dispatcher.set_body("mic_access_status", [s](const CommandCall& call) {
    call.responder.resolve(json_text(std::string(mic_permission_name(s->mic.status()))));
  });
  for (const auto& [name, pane] : {std::pair{"open_mic_settings", SettingsPane::Microphone},
                                   std::pair{"open_ax_settings", SettingsPane::Accessibility},
                                   std::pair{"open_input_monitoring_settings", SettingsPane::InputMonitoring}}) {
    dispatcher.set_body(name, [s, pane](const CommandCall& call) {
      open_settings_pane(call.app, *s, pane);
      // Answers success even when no program started; the user learns of that through the event
      // sent to the main window.
      call.answer(ok_status());
    });
  }
  // No prompt exists on X11: the request answers what the check answers.
  for (const char* name : {"ax_status", "request_ax_access"}) {
    dispatcher.set_body(name, [s](const CommandCall& call) { call.answer(Result<bool>(s->input_trusted())); });
  }
  dispatcher.set_body("modkey_access_status",
                      [s](const CommandCall& call) { answer_modkey_access(call, modkey_access_status(call.app, s->modkey)); });
  dispatcher.set_body("refresh_modkey_access",
                      [s](const CommandCall& call) { answer_modkey_access(call, refresh_modkey_access(call.app, s->modkey)); });
  dispatcher.set_body("request_modkey_access",
                      [s](const CommandCall& call) { answer_modkey_access(call, request_modkey_access(call.app, s->modkey)); });
  dispatcher.set_body("start_modkey_probe",
                      [s](const CommandCall& call) { answer_modkey_access(call, start_modkey_probe(call.app, s->modkey)); });
  dispatcher.set_body("cancel_modkey_probe",
                      [s](const CommandCall& call) { answer_modkey_access(call, cancel_modkey_probe(call.app, s->modkey)); });
}

}  // namespace quillon
