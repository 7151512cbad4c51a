// The cheat sheet in a window of its own ("guide"), and its return into the main window.
#pragma once

#include "app/application.h"
#include "shell/shell.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kGuideWindowLabel = "guide";

// "Cheat sheet", 430 × 580 points, at least 340 × 420; the page routes itself by the label.
platform::WindowSpec guide_window_spec();

// Shows and focuses the cheat-sheet window, building it when there is none; the shell's error when it
// cannot be built.
Status guide_popout(platform::Shell& shell);

// Closes the cheat-sheet window when there is one and tells the main window (`guide_dock`, `null`) to
// show the cheat sheet docked; failures of either are ignored.
void guide_dock(const Application& app, platform::Shell& shell);

}  // namespace quillon
