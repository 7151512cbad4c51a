// The main (session) window, label "main".
#pragma once

#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

inline constexpr std::string_view kMainWindowLabel = "main";

// Marks the main window shown, then shows and focuses it when it exists; errors are ignored.
void show_main_window(const Application& app, platform::Shell& shell);

}  // namespace quillon
