// The program's bodies of the front end's commands, given to the dispatcher by name. Commands
// without a body here answer that they are not available yet.
#pragma once

#include <functional>

#include "commands/dispatcher.h"
#include "commands/export_commands.h"

namespace quillon {

// `show_main_window` shows (and when it was closed, builds again) the main window, on the main thread;
// without it the bodies show window "main" when it exists.
// The program's export and copy services: its launcher and rendering, the open desktop's clipboard
// (kClipboardNeedsDesktop without it), the system's name, the desktop's keyring.
const ExportServices& program_export_services();

void register_command_bodies(CommandDispatcher& dispatcher, std::function<void()> show_main_window = {});

}  // namespace quillon
