/*
 * Moves the cheat sheet between its own window and the main one. The shell's lookup by label is
 * the only record of whether the window is open, so popping out again never builds a second.
 */
#include "commands/guide_window.h"

#include <string>

namespace quillon {

platform::WindowSpec guide_window_spec() {
  platform::WindowSpec spec;
  spec.label = std::string(kGuideWindowLabel);
  spec.title = "Cheat sheet";
  spec.width = 430;
  spec.height = 580;
  spec.min_width = 340;
  spec.min_height = 420;
  return spec;
}

Status guide_popout(platform::Shell& shell) {
  if (shell.has_window(kGuideWindowLabel)) {
    (void)shell.show_window(kGuideWindowLabel);  // shows and focuses
    return ok_status();
  }
  return shell.create_window(guide_window_spec());
}

// The main window is told even when there was nothing to close.
void guide_dock(const Application& app, platform::Shell& shell) {
  if (shell.has_window(kGuideWindowLabel)) (void)shell.close_window(kGuideWindowLabel);
  (void)app.windows().emit_to("main", "guide_dock", "null");
}

}  // namespace quillon
