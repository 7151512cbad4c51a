// The captures archive: every text that leaves the pill is appended, as typed text, to the session
// with the fixed id "captures", where it can be found again whether or not it reached its target.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/application.h"

namespace quillon {

inline constexpr std::string_view kCapturesSessionId = "captures";
// Past this many tokens the archive keeps only the newer half of its paragraphs.
inline constexpr std::uint64_t kCapturesTokenLimit = 20000;

// Keeps `text` as the last captured text (member `cap`) and appends it to the archive. Failures are
// logged as "captures archive failed: {text}". Call with neither "cap lock" nor "store lock" held.
void archive_to_captures(const Application& app, std::string_view text);

}  // namespace quillon
