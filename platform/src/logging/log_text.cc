#include "logging/log_text.h"

#include "util/debug_text.h"

namespace quillon {
namespace {

// Where the character at `at` ends: a UTF-8 lead byte and the continuation bytes after it, or one byte
// of anything else.
std::size_t character_end(std::string_view text, std::size_t at) {
  std::size_t end = at + 1;
  if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0xC0) return end;
  while (end < text.size() && end - at < 4 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

}  // namespace

std::string log_text(std::string_view text) {
  std::size_t kept = 0;
  for (std::size_t chars = 0; kept < text.size() && chars < kLogTextChars; ++chars) kept = character_end(text, kept);
  const std::string quoted = debug_quote(text.substr(0, kept));
  std::string out = quoted.substr(1, quoted.size() - 2);
  if (kept < text.size()) out += "\u2026";
  return out;
}

}  // namespace quillon
