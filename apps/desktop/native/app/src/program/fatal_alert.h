// The last word of a start-up that cannot go on: a line on standard error (the log file once the log
// step has redirected it) and, on a desktop with `zenity`, an error dialog the user dismisses with
// "Quit". The process then exits with status 1.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillon {

inline constexpr int kFatalAlertExitStatus = 1;

// The zenity arguments (without the program name) of the dialog for `message`; the message is one
// argument, unchanged and not read as markup.
std::vector<std::string> fatal_alert_argv(std::string_view message);

// Whether a dialog can be shown: a display is named (DISPLAY or WAYLAND_DISPLAY non-empty) and `zenity`
// is an executable file in a folder of PATH.
bool fatal_alert_can_show();

// Writes "fatal startup error: {message}", shows the dialog when it can and waits for it (a failure to
// run it is ignored), then exits with status 1 at once, without exit handlers or static destructors.
[[noreturn]] void show_fatal_alert(std::string_view message);

}  // namespace quillon
