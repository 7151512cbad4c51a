/*
 * Reads environment variables as text, passing each value through a strict UTF-8 decoder so
 * callers receive either well-formed text or nothing.
 */
#include "config/environment.h"

#include <cstdint>
#include <cstdlib>

namespace quillon {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      cp = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      cp = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      cp = lead & 0x07u;
    } else {
      return false;
    }
    // Rejects a sequence cut off by the end of the text before the loop reads past it; `i < n`
    // keeps the subtraction from wrapping.
    if (n - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto cont = static_cast<std::uint8_t>(text[i + k]);
      if ((cont & 0xC0u) != 0x80u) return false;
      cp = (cp << 6) | (cont & 0x3Fu);
    }
    // Overlong pairs are already barred by the lowest lead, C2; longer forms are judged by value.
    // E0 80 80 decodes to 0, below 0x800, and ED A0 80 to the surrogate 0xD800.
    if ((length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::string text(value);
  if (!is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> home_folder() { return env_text("HOME"); }

}  // namespace quillon
