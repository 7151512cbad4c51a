/*
 * Sets the tray title through the shell behind the application's windows, and does nothing when
 * those windows are not a shell or the tray is absent.
 */
#include "tray/tray_title.h"

#include "shell/shell.h"
#include "tray/tray_menu.h"

namespace quillon {

void update_tray_status(const Application& app, std::string_view title) {
  auto* shell = dynamic_cast<platform::Shell*>(&app.windows());
  if (shell == nullptr || !shell->has_tray(kTrayId)) return;
  (void)shell->set_tray_title(kTrayId, title);
}

void update_tray_listening(const Application& app, bool listening) {
  update_tray_status(app, listening ? kListeningTrayTitle : std::string_view());
}

}  // namespace quillon
