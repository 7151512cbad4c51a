// The dedicated modifier key in this program: its state machine's services and the key tap over XInput2
// where the build has it.
#include <string_view>
#include <utility>

#include "capture/capture_service.h"
#include "hotkey_channel/hotkey_channel.h"
#include "hotkeys/modkey_fsm.h"
#include "hotkeys/modkey_tap.h"
#include "logging/log_line.h"
#include "program/setup.h"
#include "target_apps/mic_permission.h"

#if QUILLON_KEYTAP_X11
#include "keytap/x11/xi2_key_tap.h"
#endif

namespace quillon {

// The closures look up the capture and the microphone status when they are called, so each press
// sees the present state and not the one at the time of building.
ModkeyServices program_modkey_services() {
  ModkeyServices services;
  services.new_press_id = [] { return new_press_id(); };
  services.mic_granted = [] { return system_mic_access().status() == MicPermission::Granted; };
  services.mark_press = [](std::uint64_t press_id) { program_capture().mark_press(press_id); };
  services.clear_press = [](std::uint64_t press_id) { program_capture().clear_press(press_id); };
  services.send_hotkey = [](HotkeyCommand command) { (void)send_hotkey_command(command); };
  return services;
}

// The lambda is called on the spot to fill in the services, once, on first use; later calls return
// the same tap.
ModkeyTap& program_modkey_tap() {
  static ModkeyTap tap([] {
    ModkeyTapServices services;
#if QUILLON_KEYTAP_X11
    services.open_tap = [](platform::KeyTapCallback callback) -> Result<std::unique_ptr<platform::KeyTap>> {
      // Checked at each attempt and before the tap is opened, so a run with the desktop off gets
      // an error instead.
      if (!modkey_tap_allowed()) return make_error("the desktop is off in this run");
      return platform::open_xi2_key_tap(std::move(callback));
    };
#else
    // The service is set in this build too and fails with a text, so its user needs no build
    // switch of its own.
    services.open_tap = [](platform::KeyTapCallback) -> Result<std::unique_ptr<platform::KeyTap>> {
      return make_error("no key tap in this build");
    };
#endif
    // X11 has no separate permission for watching keys, so there is nothing to ask.
    services.input_monitoring_granted = [] { return true; };
    services.published_sender = [] { return modkey_sender(); };
    services.log = [](std::string_view line) { log_line(line); };
    services.sleep = wait_unless_stopped;
    return services;
  }());
  return tap;
}

}  // namespace quillon
