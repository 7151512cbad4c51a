// The permission and dictation-key commands: the microphone and accessibility state the onboarding and
// the Settings page poll, the desktop settings they open, and the status record of the dictation key
// (`ModkeyAccess`) with the one-press key test.
//
// On X11 there are no per-application permissions to ask for: the accessibility state is the check
// insertion makes (whether the program may synthesise input), there is no prompt, and the keyboard
// may always be watched (Input Monitoring counts as granted). The settings programs are found by
// absolute path in the system's program folders and started without a shell; the desktop named by
// XDG_CURRENT_DESKTOP picks which:
//
//   microphone     GNOME: gnome-control-center sound    KDE: systemsettings kcm_pulseaudio
//                  then, and on any other desktop: pavucontrol on its Input Devices tab
//   accessibility  GNOME: gnome-control-center universal-access    KDE: systemsettings kcm_access
//
// When none is installed (and always for Input Monitoring, which X11 does not have) the main window is
// sent `app_error` saying what to open. These commands answer `null` whatever happened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "launch/launcher.h"
#include "target_apps/mic_permission.h"

namespace quillon {

// The settings `dictation_key` and `ptt_key`, copied in that order.
using ModkeyKeys = std::pair<std::string, std::string>;

// The dictation key's tap as the status record reads it.
struct ModkeyTapReading {
  bool tap_enabled = false;    // the tap exists and is enabled
  bool probe_running = false;  // the key test is armed, or its key is held down
  std::uint64_t probe_presses = 0;
};

// The modifier-key tap behind the commands (the program's is hotkeys/modkey_tap).
class ModkeyTapControl {
 public:
  virtual ~ModkeyTapControl() = default;
  // Arms the tap from the settings (no force), arming the key test too when `start_probe`; the two
  // key names it read.
  virtual ModkeyKeys setup(const Application& app, bool start_probe) = 0;
  // Ends a running key test: armed returns to idle; pressed is marked so that its release is not
  // counted; idle stays idle.
  virtual void cancel_probe() = 0;
  virtual ModkeyTapReading read() const = 0;
};

struct ModkeyAccess {
  bool required = false;
  bool authorized = false;
  bool tap_enabled = false;
  bool ready = false;
  bool probe_armed = false;
  std::uint64_t probe_count = 0;
  std::string key_id;
  std::string key_label;
};

// "Fn", "Right Super" (right_cmd), "Right Alt" (right_opt), otherwise "Dictation key".
std::string_view modkey_label(std::string_view key_id);
// Takes "settings lock" for the copy only.
ModkeyKeys read_modkey_keys(const Application& app);
// The record of `keys` with the tap as it reads now; X11 always lets the keyboard be watched.
ModkeyAccess build_modkey_access(const ModkeyKeys& keys, const ModkeyTapReading& tap);
// The JSON object, keys in the order of the struct.
std::string modkey_access_json(const ModkeyAccess& access);

ModkeyAccess modkey_access_status(const Application& app, const ModkeyTapControl& tap);
ModkeyAccess refresh_modkey_access(const Application& app, ModkeyTapControl& tap);
ModkeyAccess request_modkey_access(const Application& app, ModkeyTapControl& tap);
ModkeyAccess start_modkey_probe(const Application& app, ModkeyTapControl& tap);
ModkeyAccess cancel_modkey_probe(const Application& app, ModkeyTapControl& tap);

enum class SettingsPane { Microphone, Accessibility, InputMonitoring };

// One program that opens a pane: its file name and its arguments.
struct PaneProgram {
  std::string name;
  std::vector<std::string> args;
  friend bool operator==(const PaneProgram&, const PaneProgram&) = default;
};

// The programs that open `pane` on the desktop `current_desktop` names (XDG_CURRENT_DESKTOP, a
// colon-separated list), in the order they are tried.
std::vector<PaneProgram> settings_pane_programs(SettingsPane pane, std::string_view current_desktop);

// What the main window is told to open when no program could be started.
std::string_view settings_pane_missing_text(SettingsPane pane);

struct PermissionServices {
  MicAccess& mic;
  // The check insertion makes before it types: may this program synthesise input on the display.
  std::function<bool()> input_trusted;
  ModkeyTapControl& modkey;
  platform::Launcher& launcher;
  // Where the settings programs are looked for, in order.
  std::span<const std::filesystem::path> program_dirs;
};

// Starts the first installed program of the pane; otherwise `app_error` to "main".
void open_settings_pane(const Application& app, const PermissionServices& services, SettingsPane pane);

// Gives the dispatcher the bodies of the eleven permission and dictation-key commands but
// `request_mic_access`; `services` outlives the dispatcher.
void register_permission_bodies(CommandDispatcher& dispatcher, const PermissionServices& services);

}  // namespace quillon
