// The icon of the program's windows: the small brand mark, eleven dots in the accent colour on a dark
// rounded tile, drawn at 32 x 32 pixels.
#pragma once

#include "shell/shell.h"

namespace quillon {

inline constexpr std::uint32_t kWindowIconSize = 32;

platform::WindowSpec::Icon brand_window_icon();

}  // namespace quillon
