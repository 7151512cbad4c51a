// The desktop the program reads and inserts into. Start-up opens it on the GTK main thread once the
// shell runs; it is closed only after the application's workers have been joined. Without it (no
// display, or a layer that cannot be opened) the program's target reads find nothing and insertions
// are refused with a text that says why.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "app/application.h"
#include "insert/paste_back.h"
#include "shell/shell.h"
#include "target/target_desktop.h"
#include "target_apps/insertion.h"
#include "target_apps/target_apps.h"
#include "util/result.h"

namespace quillon {

// The class GTK gives our windows' WM_CLASS: how the desktop knows this program.
inline constexpr std::string_view kOwnWindowClass = "com.quillon.app";

inline constexpr std::string_view kNoTargetDesktop =
    "inserting into other applications needs the X11 desktop \u2014 nothing inserted";

// Opens the X11 layers. `shell` says when one of our own shortcut chords holds the keyboard, which is
// not secure input; it must outlive close_program_desktop().
Status open_program_desktop(platform::Shell& shell);
// A restore of the user's clipboard still pending is carried out as the desktop closes.
void close_program_desktop();

// The open desktop, shared: a caller keeps it alive for the length of its call. Null when none is open.
class ProgramDesktop;
std::shared_ptr<ProgramDesktop> program_desktop();
target::TargetDesktop layers_of(ProgramDesktop& desktop);
TargetApps& targets_of(ProgramDesktop& desktop);
Insertion& insertion_of(ProgramDesktop& desktop);

// Paste-back on the program's desktop, its real 350 ms wait, the log, and app_error to every window.
PasteBackServices program_paste_back_services(const Application& app);

// "Send to the previous app" as the program carries it out, for the shortcut and for a command's send
// request alike: the main window is hidden on the shell's main thread (without a shell there is no
// window to hide), and the paste-back runs on the program's desktop.
void program_send_to_previous_app(const Application& app, platform::Shell* shell);

}  // namespace quillon
