/*
 * Maps global-shortcut chords to numeric command codes and posts them through a sender that can be
 * installed once. on_global_shortcut looks up the code, stops when there is none, and otherwise
 * adds a press id and calls send_hotkey_command. Each channel's slot has its own mutex, and both
 * slots are shared by the whole process.
 */
#include "hotkeys/hotkey_channel.h"

#include <atomic>
#include <mutex>
#include <utility>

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
  // Copies the sender under the lock, so the send itself happens after the mutex is released.
  std::optional<Sender<T>> get() {
    std::lock_guard lock(mutex);
    return sender;
  }
};

SetOnceSlot<HotkeyCommand>& hotkey_slot() {
  static SetOnceSlot<HotkeyCommand> slot;
  return slot;
}

SetOnceSlot<ModifierKeyEvent>& modifier_key_slot() {
  static SetOnceSlot<ModifierKeyEvent> slot;
  return slot;
}

// Holds the id to hand out next: fetch_add returns the old value, so the first id is 1 and 0 stays
// free for the time before any press.
std::atomic<std::uint64_t> next_press_id{1};

}  // namespace

bool install_hotkey_sender(Sender<HotkeyCommand> sender) { return hotkey_slot().install(std::move(sender)); }
bool install_modifier_key_sender(Sender<ModifierKeyEvent> sender) {
  return modifier_key_slot().install(std::move(sender));
}

bool send_hotkey_command(HotkeyCommand command) {
  std::optional<Sender<HotkeyCommand>> sender = hotkey_slot().get();
  return sender && sender->send(command);
}

std::optional<Sender<ModifierKeyEvent>> modifier_key_sender() { return modifier_key_slot().get(); }

std::optional<std::uint8_t> shortcut_command_code(std::string_view chord, bool pressed) {
  // Comes before the release check because this is the one chord whose release also yields a code.
  if (chord == "alt+shift+space") return pressed ? 0 : 1;
  if (!pressed) return std::nullopt;
  struct Entry {
    std::string_view chord;
    std::uint8_t code;
  };
  static constexpr Entry kOnPress[] = {{"cmd+enter", 3},   {"escape", 4},      {"alt+space", 5},
                                       {"alt+shift+v", 7}, {"cmd+shift+c", 8}, {"cmd+shift+v", 9}};
  for (const Entry& entry : kOnPress)
    if (entry.chord == chord) return entry.code;
  return std::nullopt;
}

void on_global_shortcut(std::string_view chord, bool pressed) {
  const std::optional<std::uint8_t> code = shortcut_command_code(chord, pressed);
  if (!code) return;
  // A press and its release share one id, so the dispatcher can pair them.
  static std::uint64_t current_press = 0;
  if (pressed) current_press = next_press_id.fetch_add(1);
  send_hotkey_command({*code, HotkeySource::Shortcut, current_press});
}

}  // namespace quillon
