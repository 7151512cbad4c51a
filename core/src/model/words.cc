#include "model/words.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace quillon {
namespace {

constexpr UChar32 kInvalid = -1;

// Decodes the character at `pos` and advances `pos`; an invalid sequence yields kInvalid and
// advances past the bad bytes.
UChar32 next_char(std::string_view text, int32_t& pos) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, static_cast<int32_t>(text.size()), c);
  return c < 0 ? kInvalid : c;
}

bool is_white_space(UChar32 c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d);
  return c != kInvalid && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

// Alphabetic, or numeric in the sense of the general categories Nd, Nl and No.
bool is_alphanumeric(UChar32 c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  if (c == kInvalid) return false;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

using CaseMapper = int32_t (*)(UChar*, int32_t, const UChar*, int32_t, const char*, UErrorCode*);

// Full case mapping through ICU's root locale; one character may become several.
std::string map_case_unicode(std::string_view text, CaseMapper mapper) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t utf16_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &utf16_len, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  std::u16string utf16(static_cast<std::size_t>(utf16_len), u'\0');
  u_strFromUTF8WithSub(utf16.data(), utf16_len, nullptr, text.data(), static_cast<int32_t>(text.size()),
                       0xFFFD, nullptr, &status);
  // The first call reports the size the mapping needs.
  status = U_ZERO_ERROR;
  const int32_t mapped_len = mapper(nullptr, 0, utf16.data(), utf16_len, "", &status);
  status = U_ZERO_ERROR;
  std::u16string mapped(static_cast<std::size_t>(mapped_len), u'\0');
  mapper(mapped.data(), mapped_len, utf16.data(), utf16_len, "", &status);
  status = U_ZERO_ERROR;
  int32_t utf8_len = 0;
  u_strToUTF8(nullptr, 0, &utf8_len, mapped.data(), mapped_len, &status);
  status = U_ZERO_ERROR;
  std::string out(static_cast<std::size_t>(utf8_len), '\0');
  u_strToUTF8(out.data(), utf8_len, nullptr, mapped.data(), mapped_len, &status);
  return out;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  int32_t pos = 0;
  int32_t word_start = -1;
  const auto size = static_cast<int32_t>(text.size());
  while (pos < size) {
    const int32_t char_start = pos;
    const UChar32 c = next_char(text, pos);
    if (is_white_space(c)) {
      if (word_start >= 0) words.push_back(text.substr(word_start, char_start - word_start));
      word_start = -1;
    } else if (word_start < 0) {
      word_start = char_start;
    }
  }
  if (word_start >= 0) words.push_back(text.substr(word_start));
  return words;
}

std::string_view word_core(std::string_view word) {
  // Most words are ASCII: find the bounds byte by byte without decoding.
  if (is_ascii(word)) {
    std::size_t begin = 0;
    while (begin < word.size() && !is_ascii_alnum(word[begin])) ++begin;
    std::size_t end = word.size();
    while (end > begin && !is_ascii_alnum(word[end - 1])) --end;
    return word.substr(begin, end - begin);
  }
  int32_t pos = 0;
  int32_t keep_begin = -1;
  int32_t keep_end = -1;
  const auto size = static_cast<int32_t>(word.size());
  while (pos < size) {
    const int32_t char_start = pos;
    const UChar32 c = next_char(word, pos);
    if (is_alphanumeric(c)) {
      if (keep_begin < 0) keep_begin = char_start;
      keep_end = pos;
    }
  }
  if (keep_begin < 0) return {};
  return word.substr(keep_begin, keep_end - keep_begin);
}

std::vector<std::string> split_words_owned(std::string_view text) {
  std::vector<std::string> words;
  for (std::string_view word : split_words(text)) words.emplace_back(word);
  return words;
}

std::string join_words(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  const auto words = split_words(text);
  if (words.empty()) return {};
  return std::string_view(words.front().data(),
                          static_cast<std::size_t>(words.back().data() + words.back().size() - words.front().data()));
}

std::string normalize_token(std::string_view word) { return to_lower_full(word_core(word)); }

std::string to_lower_full(std::string_view text) {
  if (!is_ascii(text)) return map_case_unicode(text, u_strToLower);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_upper_full(std::string_view text) {
  if (!is_ascii(text)) return map_case_unicode(text, u_strToUpper);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool is_reserved_word(std::string_view word) {
  return std::find(RESERVED_WORDS.begin(), RESERVED_WORDS.end(), word) != RESERVED_WORDS.end();
}

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  int32_t pos = 0;
  while (pos < static_cast<int32_t>(text.size())) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

std::size_t byte_length_of_chars(std::string_view text, std::size_t count) {
  std::size_t bytes = 0;
  for (std::size_t seen = 0; bytes < text.size() && seen < count; ++seen) {
    ++bytes;
    while (bytes < text.size() && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) ++bytes;
  }
  return bytes;
}

std::string to_valid_utf8(std::string text) {
  const auto size = static_cast<int32_t>(text.size());
  bool valid = true;
  for (int32_t pos = 0; pos < size && valid;) valid = next_char(text, pos) != kInvalid;
  if (valid) return text;
  std::string out;
  out.reserve(text.size() + 8);
  for (int32_t pos = 0; pos < size;) {
    const int32_t begin = pos;
    if (next_char(text, pos) == kInvalid) {
      out += "\xEF\xBF\xBD";  // U+FFFD
    } else {
      out.append(text, static_cast<std::size_t>(begin), static_cast<std::size_t>(pos - begin));
    }
  }
  return out;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  int32_t pos = 0;
  while (pos < static_cast<int32_t>(text.size())) {
    const UChar32 c = next_char(text, pos);
    out.push_back(c == kInvalid ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

}  // namespace quillon
