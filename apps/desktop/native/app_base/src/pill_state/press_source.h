// Where a press that summons the pill came from.
#pragma once

#include <cstdint>

namespace quillon {

// A tap of the dictation key, that key held (or the push-to-talk key), or a global shortcut (and the
// debug self-test).
enum class PressSource : std::uint8_t { Tap = 0, Held = 1, Shortcut = 2 };

}  // namespace quillon
