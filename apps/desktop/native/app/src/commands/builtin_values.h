// The built-in values a command may read ("today", "now", "clipboard", the last capture and the last
// committed text), refreshed into an engine before it runs a command.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "records/format_profile_json.h"
#include "state/app_state.h"
#include "target_apps/clipboard.h"

namespace quillon {

// Stores "today" and "now" for the local time `now` (the user's patterns in `builtin_formats`, else
// the defaults) and, only when `command_text` mentions "clipboard" in any letter case, the clipboard's
// text: reading the clipboard for every batch would be slow and would touch what the user did not ask
// for. A blank pattern counts as none; a pattern that cannot be used gives way to the default and is
// logged through `log` as "builtin format {name}: invalid pattern {pattern} — using default", once
// per name and pattern in the run (every batch of dictated words refreshes the values).
void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats,
                            ClipboardReader& clipboard, const std::tm& now,
                            const std::function<void(std::string_view)>& log);
// The same, logging to the log file.
void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats,
                            ClipboardReader& clipboard, const std::tm& now);

// The current local time, as "today" and "now" read it.
std::tm local_now();

// The same at the current local time with the program's clipboard.
void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats);

// The last archived capture ("cap lock") and the last committed text ("commit lock"), each lock taken
// on its own. Read before "session lock" is taken: neither lock may nest inside it.
struct CaptureAndCommitTexts {
  std::string capture;
  std::string commit;
};
CaptureAndCommitTexts read_capture_and_commit_texts(AppState& state);

// Copies the two texts into the engine's built-in values; an empty text (nothing captured or
// committed yet) leaves the value unset.
void load_capture_and_commit_texts(const CaptureAndCommitTexts& texts, Engine& engine);
// Both steps, for an engine that is not behind "session lock".
void load_capture_and_commit_texts(AppState& state, Engine& engine);

}  // namespace quillon
