/*
 * Turns fired global shortcuts into numbered commands and posts them through whichever sender was
 * installed. A chord passes from on_global_shortcut through shortcut_command, which finds its code
 * and press id, to send_hotkey_command. The two sender slots, the press counter and the last
 * press's id and time are shared by the whole process. Until a sender is installed, posted
 * commands are dropped.
 */
#include "hotkey_channel/hotkey_channel.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "clock/stamps.h"

namespace quillon {
namespace {

template <typename T>
struct SetOnceSlot {
  std::mutex mutex;
  std::optional<Sender<T>> sender;

  bool install(Sender<T> new_sender) {
    std::lock_guard lock(mutex);
    if (sender) return false;
    sender.emplace(std::move(new_sender));
    return true;
  }
  // Hands out a copy, so the caller sends after the mutex is released and a send does not hold up
  // other users of the slot.
  std::optional<Sender<T>> get() {
    std::lock_guard lock(mutex);
    return sender;
  }
};

SetOnceSlot<HotkeyCommand>& hotkey_slot() {
  static SetOnceSlot<HotkeyCommand> slot;
  return slot;
}

SetOnceSlot<ModkeyEvent>& modkey_slot() {
  static SetOnceSlot<ModkeyEvent> slot;
  return slot;
}

// The process-wide press counter (the last id handed out) and the id of the last shortcut press.
std::atomic<std::uint64_t> press_counter{0};
std::atomic<std::uint64_t> last_shortcut_press{0};
std::atomic<std::uint64_t> last_press_stamp{0};

}  // namespace

bool install_hotkey_sender(Sender<HotkeyCommand> sender) { return hotkey_slot().install(std::move(sender)); }
bool install_modkey_sender(Sender<ModkeyEvent> sender) { return modkey_slot().install(std::move(sender)); }

bool send_hotkey_command(HotkeyCommand command) {
  std::optional<Sender<HotkeyCommand>> sender = hotkey_slot().get();
  return sender && sender->send(command);
}

std::optional<Sender<ModkeyEvent>> modkey_sender() { return modkey_slot().get(); }

std::uint64_t new_press_id() {
  // fetch_add returns the count before the increment, so the first press gets 0 + 1 = 1 and two
  // threads cannot draw the same id.
  const std::uint64_t id = press_counter.fetch_add(1) + 1;
  last_press_stamp.store(now_ms_stamp());
  return id;
}

std::uint64_t last_press_ms() { return last_press_stamp.load(); }

HotkeyCode effective_hotkey_code(HotkeyCode code) {
  // Compared as numbers because the enum can hold values that no enumerator names: 12 becomes 9,
  // while 8 is returned unchanged.
  return static_cast<std::uint8_t>(code) >= static_cast<std::uint8_t>(HotkeyCode::SendToPreviousApp)
             ? HotkeyCode::SendToPreviousApp
             : code;
}

std::optional<HotkeyCode> shortcut_command_code(std::string_view chord, bool pressed) {
  // Tested before the release check below, since this chord alone has a command for its release.
  if (chord == "alt+shift+space") return pressed ? HotkeyCode::Press : HotkeyCode::Release;
  if (!pressed) return std::nullopt;
  struct Entry {
    std::string_view chord;
    HotkeyCode code;
  };
  static constexpr Entry kOnPress[] = {
      {"cmd+enter", HotkeyCode::Send},           {"escape", HotkeyCode::Escape},
      {"alt+space", HotkeyCode::ToggleListening}, {"alt+shift+v", HotkeyCode::ShowMainWindow},
      {"cmd+shift+c", HotkeyCode::CopyFormed},    {"cmd+shift+v", HotkeyCode::SendToPreviousApp}};
  for (const Entry& entry : kOnPress)
    if (entry.chord == chord) return entry.code;
  return std::nullopt;
}

std::optional<HotkeyCommand> shortcut_command(std::string_view chord, bool pressed) {
  const std::optional<HotkeyCode> code = shortcut_command_code(chord, pressed);
  if (!code) return std::nullopt;
  // A press and its release share one id, so the dispatcher can pair them.
  if (*code == HotkeyCode::Press) last_shortcut_press.store(new_press_id());
  // Reads the stored shortcut id, not press_counter: if shortcut press 3 is followed by another
  // producer's press 4, the release still carries 3.
  return HotkeyCommand{*code, PressSource::Shortcut, last_shortcut_press.load()};
}

void on_global_shortcut(std::string_view chord, bool pressed) {
  if (const std::optional<HotkeyCommand> command = shortcut_command(chord, pressed)) send_hotkey_command(*command);
}

}  // namespace quillon
