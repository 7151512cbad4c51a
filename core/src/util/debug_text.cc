#include "util/debug_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace quillon {
namespace {

void put_hex(std::string& o, std::uint32_t v) {
  constexpr char kDigits[] = "0123456789abcdef";
  char buf[8];
  int n = 0;
  do {
    buf[n++] = kDigits[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n > 0) o += buf[--n];
}

// Characters printed as \u{..}: a combining mark (Grapheme_Extend) opening the text, with nothing to
// combine with, and every control, format, surrogate, private-use, unassigned or separator character
// other than the space.
bool needs_unicode_escape(UChar32 c, bool at_start) {
  if (c == U' ') return false;
  if (at_start && u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string debug_quote(std::string_view text) {
  std::string o;
  o += '"';
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {  // an ill-formed sequence: each of its bytes on its own
      for (std::int32_t k = start; k < i; ++k) {
        o += "\\x";
        if (s[k] < 0x10) o += '0';
        put_hex(o, s[k]);
      }
      continue;
    }
    switch (c) {
      case U'\0': o += "\\0"; continue;
      case U'\t': o += "\\t"; continue;
      case U'\r': o += "\\r"; continue;
      case U'\n': o += "\\n"; continue;
      case U'\\': o += "\\\\"; continue;
      case U'"': o += "\\\""; continue;
      default: break;
    }
    if (needs_unicode_escape(c, start == 0)) {
      o += "\\u{";
      put_hex(o, static_cast<std::uint32_t>(c));
      o += '}';
    } else {
      o.append(text.substr(start, i - start));
    }
  }
  o += '"';
  return o;
}

}  // namespace quillon
