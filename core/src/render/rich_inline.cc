#include "render/rich_inline.h"

#include <cstdint>
#include <string>

#include "model/links.h"
#include "model/words.h"
#include "render/run_blocks.h"

namespace quillon {

namespace {

void append_rtf_unit(std::string& out, std::uint16_t unit) {
  // RTF reads the number as a signed 16-bit value, so units from 0x8000 up must be negative.
  out += "\\u";
  out += std::to_string(static_cast<std::int16_t>(unit));
  out += '?';  // shown by readers without Unicode support
}

}  // namespace

std::string render_rtf_runs(std::span<const DocRun* const> runs) {
  std::string out;
  for (const StyledSpan& span : styled_spans(runs)) {
    if (!out.empty()) out += ' ';
    std::string prefix;
    if (span.bold) prefix += "\\b ";
    if (span.italic) prefix += "\\i ";
    if (span.strike) prefix += "\\strike ";
    std::string body = rtf_escape(span.text);
    if (span.link) body += " (" + rtf_escape(*span.link) + ")";
    // The link text sits inside the span's group so that it takes the span's style.
    out += prefix.empty() ? body : "{" + prefix + body + "}";
  }
  return out;
}

std::string render_html_runs(std::span<const DocRun* const> runs) {
  std::string out;
  for (const StyledSpan& span : styled_spans(runs)) {
    if (!out.empty()) out += ' ';
    std::string text = html_escape(span.text);
    if (span.strike) text = "<s>" + text + "</s>";
    if (span.italic) text = "<em>" + text + "</em>";
    if (span.bold) text = "<strong>" + text + "</strong>";
    // Link addresses can come unchecked from a language model's reply, and this HTML is pasted into
    // other applications: only web and mail addresses become anchors. Any other link (javascript:,
    // data:, ...) is dropped and its words stay as styled text.
    if (span.link && is_accepted_link(*span.link)) {
      text = "<a href=\"" + html_escape(*span.link) + "\">" + text + "</a>";
    }
    out += text;
  }
  return out;
}

std::string rtf_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : to_code_points(text)) {
    if (c == U'\\' || c == U'{' || c == U'}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c <= 0xFFFF) {
      append_rtf_unit(out, static_cast<std::uint16_t>(c));
    } else {
      const char32_t offset = c - 0x10000;
      append_rtf_unit(out, static_cast<std::uint16_t>(0xD800 + (offset >> 10)));
      append_rtf_unit(out, static_cast<std::uint16_t>(0xDC00 + (offset & 0x3FF)));
    }
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The escaped characters are ASCII, so bytes of multi-byte UTF-8 characters pass unchanged.
  for (const char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace quillon
