// The tray's item handler: what each line of the tray menu (tray/tray_menu.h) does in this program.
#pragma once

#include <string_view>

#include "app/application.h"
#include "shell/shell.h"
#include "tray/tray_menu.h"

namespace quillon {

// The tray's item handler, on the main thread. "show" opens the session window, making it again when
// the user closed it. "quit" asks the loop to end with status 0 (the exit
// request saves the session); when no loop can take the request, it saves here and ends the process.
void on_tray_menu_event(const AppHandle& app, platform::Shell& shell, std::string_view id);

}  // namespace quillon
