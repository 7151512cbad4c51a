/*
 * Maps desktop key codes to the tap's event model. key_tap_keymap sorts the codes into right
 * Super, right Alt and other modifiers; the translator holds that keymap and remembers in flags_
 * which of the two right keys are down. A keymap has to be set first, since with an empty one
 * every press counts as an ordinary key.
 */
#include "keytap/key_tap_translation.h"

namespace quillon::platform {

KeyTapKeymap key_tap_keymap(const std::vector<std::pair<std::uint32_t, std::string>>& first_symbols,
                            const std::vector<std::uint32_t>& modifier_codes) {
  KeyTapKeymap keymap;
  // Collected apart because an "Alt_R" may still follow; with 108 as Alt_R and 92 as level 3,
  // right Alt is 108 alone.
  std::set<std::uint32_t> level3;
  for (const auto& [code, symbol] : first_symbols) {
    if (symbol == "Super_R") keymap.right_super.insert(code);
    if (symbol == "Alt_R") keymap.right_alt.insert(code);
    if (symbol == "ISO_Level3_Shift") level3.insert(code);
  }
  if (keymap.right_alt.empty()) keymap.right_alt = std::move(level3);
  keymap.modifiers.insert(modifier_codes.begin(), modifier_codes.end());
  return keymap;
}

void KeyTapTranslator::set_keymap(KeyTapKeymap keymap) {
  keymap_ = std::move(keymap);
  // A key that moved while held would never see its release under its old name.
  flags_ = 0;
}

std::optional<KeyTapEvent> KeyTapTranslator::translate(bool pressed, std::uint32_t key_code, bool repeat) {
  std::uint32_t code = 0;
  std::uint64_t flag = 0;
  // The right keys are tested before `modifiers`, which may list the same codes.
  if (keymap_.right_super.contains(key_code)) {
    code = kRightSuperKeyCode;
    flag = kRightSuperFlag;
  } else if (keymap_.right_alt.contains(key_code)) {
    code = kRightAltKeyCode;
    flag = kRightAltFlag;
  } else if (keymap_.modifiers.contains(key_code)) {
    if (repeat) return std::nullopt;
    // Press and release give the same event, as flags_ has no bit for these keys: code 50 is
    // reported as 306 both times.
    return KeyTapEvent{KeyTapEventType::FlagsChanged, kOtherModifierCodeBase + key_code, flags_};
  } else {
    if (!pressed) return std::nullopt;
    return KeyTapEvent{KeyTapEventType::KeyDown, 0, flags_};
  }
  const bool was_down = (flags_ & flag) != 0;
  // A release whose press was not seen changes nothing and is dropped.
  if (repeat || pressed == was_down) return std::nullopt;
  flags_ = pressed ? (flags_ | flag) : (flags_ & ~flag);
  return KeyTapEvent{KeyTapEventType::FlagsChanged, code, flags_};
}

}  // namespace quillon::platform
