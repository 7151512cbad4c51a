// The pure decisions of an insertion: which strategies suit a target application and a text, what
// the text counts as, and the process's memory of applications whose accessibility writes do not
// verify.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "records/format_profile_json.h"
#include "target/keys.h"
#include "target_apps/insertion.h"

namespace quillon {

// Terminals by bundle identifier or X11 window class: a short text is typed into them, and text with
// a line break never is (each Return would run a command line).
bool is_terminal_app(std::string_view app_id);

// Terminals that paste the primary selection on Shift+Insert and have no Ctrl+Shift+V by default
// (xterm, urxvt): a paste into them owns PRIMARY as well as the clipboard.
bool pastes_primary(std::string_view app_id);

// The key a paste into `app_id` is sent with: Shift+Insert for xterm and urxvt, Ctrl+Shift+V for other
// terminals, Ctrl+V elsewhere.
target::KeyCombo paste_keys_for(std::string_view app_id);

// How long a terminal has to ask for the content of a paste sent to it: a paste it never asked for did
// not arrive.
inline constexpr std::chrono::milliseconds kTerminalPasteAnswer{1500};

// The number of Unicode scalar values; invalid UTF-8 counts its bytes.
std::uint64_t count_chars(std::string_view text);

// Empty, or only Unicode White_Space characters.
bool is_blank_text(std::string_view text);

// A line feed or carriage return anywhere in the text.
bool has_line_break(std::string_view text);

// The strategies to try, in order, for a text of `chars` characters into the application `app_id`.
// `overrides` maps application ids to "ax", "keys", "paste" or "no_ax" (exact, case-sensitive; any
// other value is no override); `ax_verifies` is the memo's answer for the application.
std::vector<InsertStrategy> choose_insert_strategies(std::string_view app_id, std::uint64_t chars, bool line_break,
                                                     const StringMap& overrides, bool ax_verifies);

// Which applications' accessibility writes verified last time. An application never tried counts as
// verifying. Thread-safe; lives as long as its owner (the program keeps one for the process).
class AxWriteMemo {
 public:
  bool verifies(const std::string& app_id) const;
  // Ignored for the empty id.
  void record(const std::string& app_id, bool verified);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool> verified_;
};

}  // namespace quillon
