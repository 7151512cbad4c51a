// The two process-wide channels of keyboard input: hotkey commands (global shortcuts, the dedicated
// modifier key, debug scripts) to the one dispatcher thread, and raw modifier-key events from the key
// tap to the modifier-key state machine. Each sender sits in a slot that can be filled only once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "concurrency/channel.h"

namespace quillon {

enum class HotkeySource : std::uint8_t { Shortcut, ModifierKey, Debug };

struct HotkeyCommand {
  std::uint8_t code = 0;  // 0 press, 1 release, 3 send, 4 escape, 5 toggle listening, 7..9 see below
  HotkeySource source = HotkeySource::Shortcut;
  std::uint64_t press_id = 0;
};

// One event of the dedicated modifier key.
struct ModifierKeyEvent {
  bool pressed = false;
  std::uint64_t at_ms = 0;
};

// Fills the slot; false (and the sender dropped) when it was already filled.
bool install_hotkey_sender(Sender<HotkeyCommand> sender);
bool install_modifier_key_sender(Sender<ModifierKeyEvent> sender);

// Posts through the slot's sender; false when the slot is empty or the reader is gone.
bool send_hotkey_command(HotkeyCommand command);
std::optional<Sender<ModifierKeyEvent>> modifier_key_sender();

// The command a fired global shortcut stands for: "alt+shift+space" press 0 and release 1; on press
// only "cmd+enter" 3, "escape" 4, "alt+space" 5, "alt+shift+v" 7, "cmd+shift+c" 8, "cmd+shift+v" 9.
std::optional<std::uint8_t> shortcut_command_code(std::string_view chord, bool pressed);

// The one handler of the shell's global shortcuts: maps the chord and posts the command.
void on_global_shortcut(std::string_view chord, bool pressed);

}  // namespace quillon
