/*
 * Sets the shown flag first, even when the shell has no window yet.
 */
#include "startup/main_window.h"

namespace quillon {

void show_main_window(const Application& app, platform::Shell& shell) {
  app.state().main_window_shown->store(true);
  if (shell.has_window(kMainWindowLabel)) (void)shell.show_window(kMainWindowLabel);
}

}  // namespace quillon
