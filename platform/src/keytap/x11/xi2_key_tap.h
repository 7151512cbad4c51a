// The key tap on X11: raw key events of every keyboard (XInput 2.2), read on a display connection of
// its own. "Enabled" means the selection of raw key presses and releases on the root window is in
// place.
#pragma once

#include <memory>

#include "keytap/key_tap.h"
#include "util/result.h"

namespace quillon::platform {

// Opens the display of $DISPLAY and reads its keymap; fails without a display or without XInput 2.2.
// The tap starts disabled.
Result<std::unique_ptr<KeyTap>> open_xi2_key_tap(KeyTapCallback callback);

}  // namespace quillon::platform
