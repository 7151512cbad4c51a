// The captures archive: every text that leaves the pill is appended, as typed text, to the session
// with the fixed id "captures", where it can be found again whether or not it reached its target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "app/application.h"

namespace quillon {

inline constexpr std::string_view kCapturesSessionId = "captures";
// Past this many tokens the archive keeps only the newer half of its paragraphs.
inline constexpr std::uint64_t kCapturesTokenLimit = 20000;

// Texts kept for a later write when the archive cannot take them (a full disk); past this many the
// oldest is dropped.
inline constexpr std::size_t kCapturesBacklogLimit = 200;

// What appends one text to the archive: the store's own append_to_captures in the program.
using CapturesWriter = std::function<Status(Store& store, std::string_view text)>;

// Appends `text` to the archive session as typed text, one run a paragraph; past kCapturesTokenLimit
// tokens the archive keeps the newer half of its paragraphs. A failed write leaves the archive's words
// as they were.
Status append_to_captures(Store& store, std::string_view text);

// Keeps `text` as the last captured text (member `cap`) and appends it to the archive, after the
// texts that earlier calls could not write, in order. A text that cannot be written waits for the next
// call or the next session save (retry_captures_backlog); failures are logged as "captures archive
// failed: {text}" and a full disk is shown to the user. Call with neither "cap lock" nor "store lock"
// held.
void archive_to_captures(const Application& app, std::string_view text,
                         const CapturesWriter& write = append_to_captures);

// Writes the texts that wait for the archive, in order; the same reports as archive_to_captures.
void retry_captures_backlog(const Application& app, const CapturesWriter& write = append_to_captures);

}  // namespace quillon
