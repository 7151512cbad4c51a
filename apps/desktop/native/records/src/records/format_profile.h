// The output format of text sent to another application: whether the plain text is clean prose or
// Markdown, and whether RTF and HTML copies go with it. Chosen per target application by its bundle
// identifier; the user's overrides (settings field `format_app_overrides`) come first.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quillon {

enum class PlainFormat : std::uint8_t {
  Clean,     // the document's plain text
  Markdown,  // the document as Markdown
};

enum class RichFormat : std::uint8_t {
  None,     // no rich copy
  RtfHtml,  // RTF and HTML copies beside the plain text
};

struct FormatProfile {
  PlainFormat plain = PlainFormat::Clean;
  RichFormat rich = RichFormat::None;

  bool operator==(const FormatProfile&) const = default;
};

// Bundle identifier to profile, ordered by identifier.
using FormatOverrides = std::map<std::string, FormatProfile>;

// Whether the X11 window class (the application id on the Linux desktop) is one of the terminal
// emulators that run each typed Return as a command line and paste with Ctrl+Shift+V. Exact match.
bool is_terminal_class(std::string_view app_id);

// The profile for the application with `bundle_id` (may be empty): the override stored under exactly
// that identifier; else Markdown without rich copies for known Markdown editors, clean text without
// rich copies for terminals (their bundle identifiers and window classes) and Xcode, clean text with RTF and HTML for everything else. Identifiers
// are compared byte for byte.
FormatProfile format_profile_for_app(std::string_view bundle_id, const FormatOverrides& overrides);

}  // namespace quillon
