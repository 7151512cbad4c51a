#include "program/tray.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_error.h"
#include "listening/listening.h"
#include "persistence/persist.h"
#include "program/main_window.h"
#include "program/run.h"
#include "updater/update_actions.h"

namespace quillon {

void on_tray_menu_event(const AppHandle& app, platform::Shell& shell, std::string_view id) {
  if (id == "toggle") {
    Result<bool> toggled = start_or_stop_listening(*app);
    if (!toggled) (void)emit_app_error(*app, toggled.error());
  } else if (id == "show") {
    show_main_window(app, shell);
  } else if (id == "update_check") {
    start_update_check_thread(app, shell);
  } else if (id == "update_install") {
    install_pending_update(app, shell);
  } else if (id == "quit") {
    if (shell.request_exit(0)) return;
    // No loop to take the request: nothing else would save the live session, so save it here.
    save_before_exit(*app);
    std::fflush(nullptr);
    std::_Exit(0);
  }
}

}  // namespace quillon
