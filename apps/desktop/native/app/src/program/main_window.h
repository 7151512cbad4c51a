// The main (session) window, label "main". Closing it destroys it; opening it again makes a new one
// with the stored geometry, so the tray and a second launch can always bring it back.
#pragma once

#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kMainWindowLabel = "main";

// The window as start-up creates it: the start page, 1280 x 820 points (at least 960 x 620), centred,
// shown, with the brand's icon.
platform::WindowSpec main_window_spec();

// Gives window "main" its stored geometry and its event handler (which stores the geometry).
void attach_main_window(const AppHandle& app, platform::Shell& shell);

// Marks the main window shown, then shows and focuses it; when it was closed, it is created again
// (hidden until its geometry and handler are in place). Main thread; errors are ignored.
void show_main_window(const AppHandle& app, platform::Shell& shell);

}  // namespace quillon
