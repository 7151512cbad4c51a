// Dispatcher services for desktop tests and benchmarks that drive the pill and nothing else: every
// other neighbour does nothing, and listening cannot be toggled.
#pragma once

#include "hotkeys/hotkey_dispatcher.h"

namespace quillon {

inline HotkeyDispatchServices quiet_dispatch_services(PillController& pill, DocardOperations& docards,
                                                      MicAccess& mic) {
  HotkeyDispatchServices services;
  services.pill = &pill;
  services.docards = &docards;
  services.mic = &mic;
  services.prewarm_capture = [] {};
  services.mark_press = [](std::uint64_t) {};
  services.keep_backend_warm = [] {};
  services.toggle_listening = []() -> Result<bool> { return false; };
  services.show_main_window = [] {};
  services.copy_formed = [] {};
  services.send_to_previous_app = [] {};
  return services;
}

}  // namespace quillon
