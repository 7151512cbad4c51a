// What both shells accept from their callers and the error texts they answer with: shortcut chords,
// the windows to create and their sizes, tray icons and event payloads.
#pragma once

#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quillon::platform {

enum ChordModifier : unsigned {
  kChordCmd = 1u << 0,
  kChordAlt = 1u << 1,
  kChordShift = 1u << 2,
  kChordCtrl = 1u << 3,
};

// A chord as the key grab sees it; two spellings of the same chord ("shift+alt+v", "alt+shift+v")
// compare equal.
struct Chord {
  unsigned modifiers = 0;  // ChordModifier bits
  std::string key;         // "space", "enter", "escape", "a".."z" or "0".."9"
  bool operator==(const Chord&) const = default;
};

// Reads `text` ("alt+shift+space": modifiers in any order, then the key; case is ignored). The error
// names the chord.
Result<Chord> parse_chord(std::string_view text);

// The error of a chord another program holds, and whether `error` is one.
std::string shortcut_taken_error(std::string_view chord);
bool is_shortcut_taken_error(std::string_view error);

// A chord as Linux desktops write it for people: "alt+shift+v" is "Alt+Shift+V", "cmd+enter" is
// "Super+Enter". Names are kept in the order given.
std::string chord_display_name(std::string_view chord);

Status check_window_spec(const WindowSpec& spec);
Status check_size(std::string_view label, PhysicalSize size);
// A logical size or position rounded to whole points; an error for a value that is not finite or a
// size that rounds to zero.
Result<PhysicalSize> whole_points_size(std::string_view label, double width, double height);
Result<PhysicalPosition> whole_points_position(std::string_view label, double x, double y);
// `size` x `size` pixels, 4 bytes each.
Status check_tray_icon(std::string_view id, const TrayIcon& icon);
// A non-empty UTF-8 name and a complete JSON text.
Status check_event(std::string_view event, std::string_view payload_json);

std::string no_window_error(std::string_view label);
std::string no_tray_error(std::string_view id);
// Calls that must run on the loop thread, made from another thread while no loop runs.
std::string loop_not_running_error();

// Runs one command call of a window's script through `handler` (nullptr: refused). `deliver` receives
// the one answer, on whatever thread answered: the handler's, or the not-found rejection when the
// handler declines; a JSON answer that does not parse arrives as "command {name} answered with
// invalid JSON".
void run_command_call(const CommandHandler& handler, std::string_view label, std::string_view command,
                      std::string_view args_json, CommandResponder::Deliver deliver);

}  // namespace quillon::platform
