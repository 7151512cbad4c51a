// Inline markup for the rich-text pasteboard flavours. The application builds the block structure
// (paragraphs, headings, list items, code lines) from build_runs and writes each block's text with
// these; code lines and other unstyled text go through the escapers directly.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "fold/doc_view.h"

namespace quillon {

// A block's styled spans as RTF groups, separated by single spaces. A link is shown as text in
// parentheses after its words: the output carries no hyperlink field.
std::string render_rtf_runs(std::span<const DocRun* const> runs);

// A block's styled spans as HTML, separated by single spaces. Only accepted web and mail addresses
// (is_accepted_link) become anchors.
std::string render_html_runs(std::span<const DocRun* const> runs);

// Backslash and braces escaped; every character from U+0080 up as \uN? per UTF-16 code unit, N
// signed 16-bit. An invalid UTF-8 byte is written as U+FFFD.
std::string rtf_escape(std::string_view text);

// Escapes `"`, `&`, `<` and `>`; safe in text and in double-quoted attribute values.
std::string html_escape(std::string_view text);

}  // namespace quillon
