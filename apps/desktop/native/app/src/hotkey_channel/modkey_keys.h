// The dedicated modifier keys the settings `dictation_key` and `ptt_key` may name.
#pragma once

#include <string_view>

namespace quillon {

// True when either key is "fn", "right_cmd" or "right_opt": a key only the modifier-key tap can see.
inline bool uses_modkey(std::string_view dictation_key, std::string_view ptt_key) {
  const auto tapped = [](std::string_view name) { return name == "fn" || name == "right_cmd" || name == "right_opt"; };
  return tapped(dictation_key) || tapped(ptt_key);
}

}  // namespace quillon
