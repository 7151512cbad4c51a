// From raw key presses and releases of a desktop (key codes only) to the tap's event model. Which
// codes are the right Super key, the right Alt key and the other modifiers comes from the desktop's
// keymap and is set again whenever the keyboard mapping changes.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "keytap/key_tap.h"

namespace quillon::platform {

struct KeyTapKeymap {
  std::set<std::uint32_t> right_super;
  std::set<std::uint32_t> right_alt;
  std::set<std::uint32_t> modifiers;  // every modifier key, the two above included or not
};

// The keymap of the right keys from each key code's first symbol name and the codes of the modifier
// map: right Super is "Super_R"; right Alt is "Alt_R", or "ISO_Level3_Shift" where the layout has no
// "Alt_R" (its right Alt key is AltGr).
KeyTapKeymap key_tap_keymap(const std::vector<std::pair<std::uint32_t, std::string>>& first_symbols,
                            const std::vector<std::uint32_t>& modifier_codes);

class KeyTapTranslator {
 public:
  void set_keymap(KeyTapKeymap keymap);
  // The event for one press (`pressed`) or release of `key_code`; absent for the release of an
  // ordinary key and for a repeat of a key that is already down.
  std::optional<KeyTapEvent> translate(bool pressed, std::uint32_t key_code, bool repeat);

 private:
  KeyTapKeymap keymap_;
  std::uint64_t flags_ = 0;
};

}  // namespace quillon::platform
