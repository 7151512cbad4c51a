// The two process-wide channels of keyboard input: hotkey commands (global shortcuts, the dedicated
// modifier key, debug scripts) to the one dispatcher thread, and raw modifier-key events from the key
// tap to the modifier-key state machine. Each sender sits in a slot that can be filled only once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "concurrency/channel.h"
#include "pill_state/press_source.h"

namespace quillon {

// What a hotkey command asks for; the numbers are the codes carried on the channel.
enum class HotkeyCode : std::uint8_t {
  Press = 0,
  Release = 1,
  TeardownDone = 2,
  Send = 3,
  Escape = 4,
  ToggleListening = 5,
  HandsFreeToggle = 6,
  ShowMainWindow = 7,
  CopyFormed = 8,
  SendToPreviousApp = 9,
};

// What a code on the channel stands for: every code of 9 or more acts as SendToPreviousApp, so a
// newer sender's command never reaches the dispatcher as something else.
HotkeyCode effective_hotkey_code(HotkeyCode code);

struct HotkeyCommand {
  HotkeyCode code = HotkeyCode::Press;
  PressSource source = PressSource::Shortcut;  // meaningful for Press only
  std::uint64_t press_id = 0;  // for Press, Release and HandsFreeToggle: the press it belongs to
};

// The one taker of press ids for every producer of presses (shortcut, modifier key, self-test, region
// action): 1 for the first press, then one more for each. Each call also writes `last_press_ms()`.
std::uint64_t new_press_id();

// The millisecond stamp (clock/stamps.h) of the last press that took an id; 0 before the first.
std::uint64_t last_press_ms();

// One raw event of the dedicated keys, as the key tap sends it; the numbers are the byte on the channel.
enum class ModkeyEvent : std::uint8_t {
  DictationDown = 0,
  DictationUp = 1,
  Chorded = 2,  // another key, or another modifier, went down while the dictation key was down
  PttDown = 3,  // the push-to-talk key
  PttUp = 4,
};

// Fills the slot; false (and the sender dropped) when it was already filled.
bool install_hotkey_sender(Sender<HotkeyCommand> sender);
bool install_modkey_sender(Sender<ModkeyEvent> sender);

// Posts through the slot's sender; false when the slot is empty or the reader is gone.
bool send_hotkey_command(HotkeyCommand command);
std::optional<Sender<ModkeyEvent>> modkey_sender();

// The command a fired global shortcut stands for: "alt+shift+space" Press and Release; on press only
// "cmd+enter" Send, "escape" Escape, "alt+space" ToggleListening, "alt+shift+v" ShowMainWindow,
// "cmd+shift+c" CopyFormed, "cmd+shift+v" SendToPreviousApp.
std::optional<HotkeyCode> shortcut_command_code(std::string_view chord, bool pressed);

// The whole command of a fired global shortcut: a Press takes a new press id, its Release carries the
// id of the last press; other commands carry that id too (it means nothing to them).
std::optional<HotkeyCommand> shortcut_command(std::string_view chord, bool pressed);

// The one handler of the shell's global shortcuts: maps the chord and posts the command.
void on_global_shortcut(std::string_view chord, bool pressed);

}  // namespace quillon
