/*
 * Describes the main window, ties it to its stored geometry and event handler, and brings it up,
 * making it again when it is gone.
 */
#include "program/main_window.h"

#include "program/window_geometry.h"
#include "program/window_icon.h"

namespace quillon {

platform::WindowSpec main_window_spec() {
  platform::WindowSpec spec;
  spec.label = std::string(kMainWindowLabel);
  spec.page = "index.html";
  spec.title = "Quillon";
  spec.width = 1280;
  spec.height = 820;
  spec.min_width = 960;
  spec.min_height = 620;
  spec.centered = true;
  spec.icon = brand_window_icon();
  return spec;
}

void attach_main_window(const AppHandle& app, platform::Shell& shell) {
  restore_main_window_geometry(*app, shell);
  // The handler holds its own copy of the app handle but only a reference to the shell, so the
  // shell must outlive the window's events.
  shell.on_window_event(kMainWindowLabel,
                        [app, &shell](platform::WindowEventKind kind) { on_main_window_event(app, shell, kind); });
}

void show_main_window(const AppHandle& app, platform::Shell& shell) {
  app->state().main_window_shown->store(true);
  if (!shell.has_window(kMainWindowLabel)) {
    platform::WindowSpec spec = main_window_spec();
    spec.visible = false;
    if (!shell.create_window(spec)) return;
    attach_main_window(app, shell);
  }
  (void)shell.show_window(kMainWindowLabel);
}

}  // namespace quillon
