// Which speech engine the user has chosen, as a label: the engine preparation builds it, listening
// checks whether the loaded engine is still the chosen one, and the label picks the path.
#pragma once

#include <string>
#include <string_view>

#include "state/app_state.h"

namespace quillon {

inline constexpr std::string_view kCloudEngine = "scribe-cloud";
inline constexpr std::string_view kRealtimeEngine = "scribe-realtime";

// `QUILLON_MODEL` when it is set and valid text, else the settings' `model` (read under "settings
// lock").
std::string engine_label(AppState& state);

// A Parakeet label: at least 8 bytes, beginning "parakeet" ("parakeet" alone included).
bool is_parakeet_label(std::string_view label);
// A cloud label: at least 7 bytes, beginning "scribe-".
bool is_cloud_label(std::string_view label);

}  // namespace quillon
