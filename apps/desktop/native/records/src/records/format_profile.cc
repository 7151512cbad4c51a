/*
 * Picks an output format by looking an application identifier up in the user's overrides and then
 * in fixed lists of bundle identifiers and X11 window classes. An identifier found in none of them
 * falls through to clean text with rich copies. The lookups have no state, so the result depends
 * on the two arguments alone.
 */
#include "records/format_profile.h"

#include <algorithm>
#include <array>

namespace quillon {
namespace {

// The array size must equal the number of entries. A size too large would leave empty strings at
// the end, and these would match an empty identifier.
constexpr std::array<std::string_view, 11> kMarkdownApps = {
    "md.obsidian",        "dev.zed.Zed",         "pro.writer.mac",      "com.hnc.Discord",
    "abnerworks.Typora",  "com.sublimetext.4",   "net.shinyfrog.bear",  "com.ulyssesapp.mac",
    "com.microsoft.VSCode", "com.agiletortoise.Drafts-OSX", "com.todesktop.230313mzl4w4u92",
};

constexpr std::array<std::string_view, 7> kPlainTextApps = {
    "org.alacritty",        "com.apple.Terminal",    "com.apple.dt.Xcode",    "dev.warp.Warp-Stable",
    "net.kovidgoyal.kitty", "com.googlecode.iterm2", "com.mitchellh.ghostty",
};

// X11 window classes of the same programs, which stand for bundle identifiers on the Linux desktop.
constexpr std::array<std::string_view, 5> kMarkdownClasses = {"Code", "obsidian", "Typora", "Sublime_text", "discord"};

// Kept apart from the bundle identifiers because is_terminal_class consults this list alone: it is
// true for "kitty" but false for "net.kovidgoyal.kitty".
constexpr std::array<std::string_view, 10> kTerminalClasses = {
    "XTerm",          "UXTerm",     "URxvt", "Gnome-terminal", "konsole", "kitty", "Alacritty",
    "Xfce4-terminal", "Terminator", "com.mitchellh.ghostty",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& apps, std::string_view bundle_id) {
  return std::find(apps.begin(), apps.end(), bundle_id) != apps.end();
}

}  // namespace

bool is_terminal_class(std::string_view app_id) { return listed(kTerminalClasses, app_id); }

FormatProfile format_profile_for_app(std::string_view bundle_id, const FormatOverrides& overrides) {
  // The map is keyed by std::string without a transparent comparison, so the view is copied for
  // the lookup. A hit replaces the whole profile, not single fields.
  if (const auto it = overrides.find(std::string(bundle_id)); it != overrides.end()) return it->second;
  if (listed(kMarkdownApps, bundle_id) || listed(kMarkdownClasses, bundle_id)) {
    return {PlainFormat::Markdown, RichFormat::None};
  }
  // The Markdown and plain lists share no entry, so the order of these two checks matters only if
  // an identifier is later added to both.
  if (listed(kPlainTextApps, bundle_id) || is_terminal_class(bundle_id)) return {PlainFormat::Clean, RichFormat::None};
  return {PlainFormat::Clean, RichFormat::RtfHtml};
}

}  // namespace quillon
