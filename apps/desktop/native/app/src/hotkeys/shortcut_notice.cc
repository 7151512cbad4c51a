/*
 * Builds the sentence shown when a global shortcut cannot be used. The chord is matched against a
 * fixed table by its parsed value to say what it would have done, and the error text then decides
 * whether the user gets directions for freeing the keys or the plain error.
 */
#include "hotkeys/shortcut_notice.h"

#include <utility>

#include "shell/shell_rules.h"

namespace quillon {
namespace {

constexpr std::pair<std::string_view, std::string_view> kActions[] = {
    {"alt+space", "start and stop listening"},
    {"alt+shift+v", "open the session window"},
    {"cmd+shift+c", "copy the session's text"},
    {"cmd+shift+v", "paste the session into the previous window"},
    {"alt+shift+space", "dictate while the keys are held"},
    {"cmd+enter", "send the dictation"},
    {"escape", "close the dictation panel"},
};

// Whether two spellings name the same chord.
bool same_chord(std::string_view a, std::string_view b) {
  // A spelling that does not parse matches nothing, not even itself, so it falls through to the
  // generic wording.
  const Result<platform::Chord> first = platform::parse_chord(a);
  const Result<platform::Chord> second = platform::parse_chord(b);
  return first && second && first.value() == second.value();
}

}  // namespace

std::string shortcut_action(std::string_view chord) {
  for (const auto& [known, action] : kActions)
    if (same_chord(known, chord)) return std::string(action);
  return "use " + platform::chord_display_name(chord);
}

std::string shortcut_unavailable_notice(std::string_view chord, std::string_view error) {
  const std::string keys = platform::chord_display_name(chord);
  const std::string head = "Quillon cannot use " + keys + " to " + shortcut_action(chord);
  // Only a taken chord can be freed in the desktop's settings, so other failures end here with
  // their own text.
  if (!platform::is_shortcut_taken_error(error)) return head + ": " + std::string(error);
  std::string notice = head + ": another program or the desktop already uses " + keys +
                       ". To free it, change that shortcut in your desktop's keyboard settings";
  if (same_chord(chord, "alt+space"))
    notice += " (most desktops give Alt+Space to \"Activate the window menu\")";
  return notice + ", then restart Quillon.";
}

}  // namespace quillon
