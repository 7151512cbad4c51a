/*
 * Reads JSON directly from a text by moving one cursor, pos_, forward; a value is converted as it
 * is met and no tree is built. Callers look at the next token with peek_token, then call the
 * matching read function. Containers are walked by open_container, repeated next_element or
 * next_key, and the matching close, with depth_ counting the open ones. Each failure throws a
 * JsonError with line and column, so after one the cursor stands wherever reading stopped.
 */
#include "records/json_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "util/debug_text.h"
#include "util/utf8.h"

namespace quillon {
namespace {

// Which end-of-text message applies depends on what was due: "[" alone ends inside a list, while
// "[1," ends where a value had to follow.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";

// Takes an int so that the -1 standing for the end of the text can be passed in and simply isn't a
// digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Well-formed UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // min is the smallest code point that needs this many bytes. The bytes C0 AF decode to 0x2F,
    // below 0x80, and are thus refused as overlong.
    std::uint32_t cp, min;
    if ((b & 0xE0) == 0xC0) {
      len = 2, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, cp = b & 0x07, min = 0x10000;
    } else {
      // A continuation byte in leading position, or a lead of F8 and above.
      return false;
    }
    // The sequence is cut off by the end of the text; without this check the loop would read past
    // it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

// Whether a decimal text whose conversion left the range of double is too large (rather than too
// small): the power of ten of its first significant digit decides.
bool magnitude_overflows(std::string_view number) {
  std::int64_t power = 0;  // the value is 0.d1d2... times ten to this power, before the exponent
  bool significant = false, after_point = false;
  std::size_t i = number.front() == '-' ? 1 : 0;
  // Digits before the point raise the power and zeros right after it lower it: "123.4" gives 3 and
  // "0.00123" gives -2.
  for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
    if (number[i] == '.') {
      after_point = true;
    } else if (significant || number[i] != '0') {
      significant = true;
      if (!after_point) ++power;
    } else if (after_point) {
      --power;  // a zero between the point and the first significant digit
    }
  }
  // Zero stays zero whatever its exponent, so it can't be too large.
  if (!significant) return false;
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  if (i < number.size()) {
    ++i;
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) negative_exponent = number[i++] == '-';
    // The cap keeps a very long exponent from overflowing the 64-bit sum while leaving its sign
    // and sheer size clear.
    for (; i < number.size(); ++i) exponent = std::min<std::int64_t>(exponent * 10 + (number[i] - '0'), 1'000'000'000);
  }
  // The sign is enough because the conversion has already reported that the value is out of range:
  // 1e400 gives 1 + 400 = 401, too large, and 1e-400 gives 1 - 400 = -399, too small.
  return power + (negative_exponent ? -exponent : exponent) > 0;
}

}  // namespace

// ---- Error texts.

std::string invalid_type_message(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

std::string invalid_value_message(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}

// One name stands alone, two are joined by "or", and longer lists read "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view name) { return "`" + std::string(name) + "`"; };
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + quoted(names[i]);
  return out;
}

// Takes the shortest digits that read back as the same double and places the point itself, so that
// a whole number keeps ".0" and can't be mistaken for an integer. The value must be finite, since
// the code splits the text at its exponent.
std::string float_text(double value) {
  // Minus zero compares equal to zero, so its sign has to come from signbit.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[48];
  const auto end = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific).ptr;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e = sci.find('e');
  std::string digits(1, sci[0]);
  // A single digit has no point after it, as in "1e+22", and then there is nothing to append.
  if (e > 1) digits.append(sci.substr(2, e - 2));
  int exponent = 0;
  // from_chars accepts a minus sign but no plus sign, so the plus is stepped over.
  std::from_chars(sci.data() + e + (sci[e + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  const int kk = exponent + 1;  // the decimal point's place counted from the first digit
  // k is the number of zeros needed after the digits; negative means that the point falls among or
  // before them. 1234.5 has digits 12345 and exponent 3, so kk is 4, k is -1 and the point goes
  // after four digits.
  const int k = kk - length;
  std::string out = std::signbit(value) ? "-" : "";
  // Up to 21 places are written out: 1e20 becomes a 1 with twenty zeros and ".0", while 1e21 has
  // kk 22 and stays "1e21".
  if (k >= 0 && kk <= 21) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." + digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00012 has kk -3, which gives three zeros before "12". 1e-5 is still written out, and 1e-6,
    // with kk -5, takes an exponent.
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (length == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

// ---- Position and failures.

void JsonReader::fail_at(std::size_t index, std::string_view message) const {
  // The index counts the bytes consumed, so the column is that of the last one, starting at 1; it
  // is 0 at the start of a line. Columns count bytes, not characters.
  const std::string_view before = text_.substr(0, index);
  const std::size_t last_newline = before.rfind('\n');
  const std::size_t line_start = last_newline == std::string_view::npos ? 0 : last_newline + 1;
  const auto line = 1 + std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
  throw JsonError{std::string(message) + " at line " + std::to_string(line) + " column " +
                  std::to_string(index - line_start)};
}

// For errors found after the offending byte was consumed; its column is then the one reported.
void JsonReader::fail(std::string_view message) const { fail_at(pos_, message); }

// For errors found by peeking: the column is that of the byte still ahead, or the end of the text
// if none is left.
void JsonReader::fail_at_next(std::string_view message) const { fail_at(std::min(text_.size(), pos_ + 1), message); }

void JsonReader::fail_invalid_type(std::string_view expected) {
  // Describing comes first because it consumes a scalar, which puts the column at the value's end.
  // A malformed value throws its own error here instead.
  const std::string found = describe_next_value();
  fail(invalid_type_message(found, expected));
}

// Names the next value for an error text. Scalars are read in full, arrays and objects only
// recognised by their bracket. The cases that end in a fail call don't run on into the next,
// because it throws.
std::string JsonReader::describe_next_value() {
  switch (peek_token()) {
    case -1:
      fail_at_next(kEofValue);
    case 'n':
      advance();
      read_ident("ull");
      return "null";
    case 't':
      advance();
      read_ident("rue");
      return "boolean `true`";
    case 'f':
      advance();
      read_ident("alse");
      return "boolean `false`";
    case '"':
      return "string " + debug_quote(read_string_token());
    case '[':
      return "sequence";
    case '{':
      return "map";
    default:
      break;
  }
  if (peek_token() != '-' && !is_digit(peek_token())) fail_at_next(kExpectedValue);
  const JsonNumber n = read_number_token();
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      return "integer `" + std::to_string(n.unsigned_value) + "`";
    case JsonNumber::Kind::Negative:
      return "integer `" + std::to_string(n.negative_value) + "`";
    case JsonNumber::Kind::Float:
      break;
  }
  return "floating point `" + float_text(n.float_value) + "`";
}

void JsonReader::skip_white_space() {
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Skips white space but leaves the token itself in place. The cast to unsigned char keeps bytes
// from 0x80 up positive, so that none can look like the -1 for the end.
int JsonReader::peek_token() {
  skip_white_space();
  return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1;
}

// To be called once the outermost value is read; until then, text after it goes unnoticed.
void JsonReader::finish() {
  if (peek_token() != -1) fail_at_next("trailing characters");
}

// Expects the first letter to be consumed already. It doesn't look beyond the word, so in "nullx"
// the x is left for the next call to refuse.
void JsonReader::read_ident(std::string_view rest) {
  for (const char expected : rest) {
    if (pos_ >= text_.size()) fail(kEofValue);
    const char c = text_[pos_++];
    if (c != expected) fail("expected ident");
  }
}

// ---- Strings.

std::uint32_t JsonReader::read_hex4() {
  if (pos_ + 4 > text_.size()) {
    // Moving to the end makes the error point at where the text stops, not at the start of the
    // escape.
    pos_ = text_.size();
    fail(kEofString);
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    const int v = hex_value(text_[pos_++]);
    if (v < 0) fail("invalid escape");
    n = (n << 4) | static_cast<std::uint32_t>(v);
  }
  return n;
}

// The cursor must be on the opening quotation mark, which is skipped unchecked. Returns the
// decoded text and leaves the cursor after the closing mark.
std::string JsonReader::read_string_token() {
  ++pos_;  // the opening quotation mark
  std::string out;
  for (;;) {
    const std::size_t run = pos_;
    // Stretches without escapes are copied in one piece. Bytes of 0x80 and above pass here and are
    // checked together at the end.
    while (pos_ < text_.size() && text_[pos_] != '"' && text_[pos_] != '\\' &&
           static_cast<unsigned char>(text_[pos_]) >= 0x20) {
      ++pos_;
    }
    out.append(text_.substr(run, pos_ - run));
    if (pos_ >= text_.size()) fail(kEofString);
    const char c = text_[pos_++];
    if (c == '"') break;
    if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ >= text_.size()) fail(kEofString);
    switch (text_[pos_++]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp = read_hex4();
        // A trailing half can't come first.
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail(kLoneSurrogate);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          // A leading surrogate counts only with its trailing half in a second escape.
          for (const char expected : {'\\', 'u'}) {
            if (pos_ >= text_.size()) fail(kEofString);
            if (text_[pos_++] != expected) fail(kLoneSurrogate);
          }
          const std::uint32_t low = read_hex4();
          if (low < 0xDC00 || low > 0xDFFF) fail(kLoneSurrogate);
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        fail("invalid escape");
    }
  }
  // Texts are kept as UTF-8 everywhere after this point.
  if (!is_valid_utf8(out)) fail("invalid unicode code point");
  return out;
}

std::string JsonReader::read_string(std::string_view expected) {
  const int c = peek_token();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '"') fail_invalid_type(expected);
  return read_string_token();
}

// ---- Numbers.

JsonNumber JsonReader::read_number_token(bool convert) {
  // The cursor must be on a minus sign or a digit. The start is kept so that the whole text can be
  // converted again if the integer path doesn't fit.
  const std::size_t start = pos_;
  const bool negative = text_[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ >= text_.size()) fail(kEofValue);
  const char first = text_[pos_++];
  std::uint64_t significand = 0;
  bool is_float = false;  // a fraction, an exponent, or too many digits for 64 bits
  auto peek_byte = [&]() -> int { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; };
  if (first == '0') {
    // A leading zero must stand alone before a point or exponent, so "01" is refused.
    if (is_digit(peek_byte())) fail_at_next(kInvalidNumber);
  } else if (first >= '1' && first <= '9') {
    significand = static_cast<std::uint64_t>(first - '0');
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    while (is_digit(peek_byte())) {
      const auto digit = static_cast<std::uint64_t>(peek_byte() - '0');
      // Tested before multiplying, since the product itself would wrap around.
      // 18446744073709551615 still fits; with a last digit of 6 the number turns into a float, and
      // its further digits are merely passed over.
      if (!is_float && (significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10))) is_float = true;
      if (!is_float) significand = significand * 10 + digit;
      ++pos_;
    }
  } else {
    fail(kInvalidNumber);
  }
  if (peek_byte() == '.') {
    ++pos_;
    // A point needs at least one digit after it, so "1." and "1.e5" are errors.
    if (!is_digit(peek_byte())) fail_at_next(pos_ < text_.size() ? kInvalidNumber : kEofValue);
    while (is_digit(peek_byte())) ++pos_;
    is_float = true;
  }
  if (peek_byte() == 'e' || peek_byte() == 'E') {
    ++pos_;
    if (peek_byte() == '+' || peek_byte() == '-') ++pos_;
    if (pos_ >= text_.size()) fail(kEofValue);
    // The byte is consumed before the test, so plain fail reports its column.
    if (!is_digit(text_[pos_++])) fail(kInvalidNumber);
    while (is_digit(peek_byte())) ++pos_;
    is_float = true;
  }

  JsonNumber n;
  // When skipping, the grammar has been checked and the value isn't wanted. A number like 1e999
  // therefore passes in a skipped field but fails in one that is read.
  if (!convert) return n;
  if (!is_float && !negative) {
    // The kind isn't set here; the result relies on JsonNumber starting out as Unsigned.
    n.unsigned_value = significand;
    return n;
  }
  constexpr auto kMinMagnitude = std::uint64_t{1} << 63;  // of the smallest signed value
  if (!is_float && significand != 0 && significand <= kMinMagnitude) {
    n.kind = JsonNumber::Kind::Negative;
    // The magnitude 2^63 has no positive counterpart in 64 signed bits, so negating it after the
    // cast would overflow.
    n.negative_value = significand == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(significand);
    return n;
  }
  // Minus zero and negative integers beyond the signed range read as floating point, like fractions.
  n.kind = JsonNumber::Kind::Float;
  const std::string_view digits = text_.substr(start, pos_ - start);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.float_value);
  if (ec == std::errc::result_out_of_range) {
    // Out of range covers both directions: 1e400 is an error, while 1e-400 quietly becomes zero
    // with its sign kept.
    if (magnitude_overflows(digits)) fail("number out of range");
    n.float_value = negative ? -0.0 : 0.0;
  }
  return n;
}

JsonNumber JsonReader::read_number(std::string_view expected) {
  const int c = peek_token();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  return read_number_token();
}

// A negative integer has the right type but a bad value, while a float is the wrong type, even
// 1.0. The caller's expected name goes into both messages, so read_u8 reports "u8".
std::uint64_t JsonReader::read_u64(std::string_view expected) {
  const JsonNumber n = read_number(expected);
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      return n.unsigned_value;
    case JsonNumber::Kind::Negative:
      fail(invalid_value_message("integer `" + std::to_string(n.negative_value) + "`", expected));
    case JsonNumber::Kind::Float:
      break;
  }
  fail(invalid_type_message("floating point `" + float_text(n.float_value) + "`", expected));
}

std::uint8_t JsonReader::read_u8() {
  const std::uint64_t n = read_u64("u8");
  // 256 gives "invalid value: integer `256`, expected u8" instead of being cut down to 0.
  if (n > std::numeric_limits<std::uint8_t>::max()) {
    fail(invalid_value_message("integer `" + std::to_string(n) + "`", "u8"));
  }
  return static_cast<std::uint8_t>(n);
}

std::int64_t JsonReader::read_i64() {
  const JsonNumber n = read_number("i64");
  switch (n.kind) {
    case JsonNumber::Kind::Unsigned:
      // Non-negative numbers arrive as unsigned, so those above the signed maximum have to be
      // refused before the cast.
      if (n.unsigned_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        fail(invalid_value_message("integer `" + std::to_string(n.unsigned_value) + "`", "i64"));
      }
      return static_cast<std::int64_t>(n.unsigned_value);
    case JsonNumber::Kind::Negative:
      return n.negative_value;
    case JsonNumber::Kind::Float:
      break;
  }
  fail(invalid_type_message("floating point `" + float_text(n.float_value) + "`", "i64"));
}

// ---- Literals.

bool JsonReader::read_bool() {
  switch (peek_token()) {
    case -1:
      fail_at_next(kEofValue);
    case 't':
      advance();
      read_ident("rue");
      return true;
    case 'f':
      advance();
      read_ident("alse");
      return false;
    default:
      fail_invalid_type("a boolean");
  }
}

// Lets callers test for an optional value: if false, nothing but white space was consumed. A word
// that starts with n but isn't null throws.
bool JsonReader::take_null() {
  if (peek_token() != 'n') return false;
  advance();
  read_ident("ull");
  return true;
}

void JsonReader::read_unit() {
  if (peek_token() == -1) fail_at_next(kEofValue);
  if (!take_null()) fail_invalid_type("unit");
}

// Steps over one value of whatever kind without keeping it, but still checks its syntax, including
// the escapes in strings. Nested containers recurse, and open_container's limit bounds how deep
// that can go.
void JsonReader::skip_value() {
  const int c = peek_token();
  bool first = true;
  std::string key;
  switch (c) {
    case -1:
      fail_at_next(kEofValue);
    case 'n':
    case 't':
    case 'f':
      // Called for its side effect of consuming the literal; the description is dropped.
      describe_next_value();
      return;
    case '"':
      read_string_token();
      return;
    case '[':
      open_container();
      while (next_element(first)) skip_value();
      close_array();
      return;
    case '{':
      open_container();
      while (next_key(first, key)) {
        read_colon();
        skip_value();
      }
      close_object();
      return;
    default:
      if (c != '-' && !is_digit(c)) fail_at_next(kExpectedValue);
      read_number_token(false);
  }
}

// ---- Containers.

void JsonReader::open_container() {
  // Checked before the bracket is consumed, so the error points at it. At most kNestingLimit - 1
  // containers can be open at once, which protects the call stack of recursive readers.
  if (depth_ + 1 >= kNestingLimit) fail_at_next("recursion limit exceeded");
  ++depth_;
  advance();
}

// Moves to the start of the next element, stepping over the comma except before the first. The
// caller starts with first set to true and must read the element before calling again. The closing
// bracket is left for close_array.
bool JsonReader::next_element(bool& first) {
  int c = peek_token();
  if (c == ']') return false;
  if (c == -1) fail_at_next(kEofList);
  if (!first) {
    if (c != ',') fail_at_next("expected `,` or `]`");
    advance();
    c = peek_token();
    // A bracket straight after a comma is refused here, so "[1,]" isn't taken for a list of one.
    if (c == ']') fail_at_next("trailing comma");
    if (c == -1) fail_at_next(kEofValue);
  }
  first = false;
  return true;
}

// After a full loop over next_element the bracket is next. A reader of fixed length may stop
// earlier, and a comma found then means too many elements.
void JsonReader::close_array() {
  switch (peek_token()) {
    case ']':
      advance();
      --depth_;
      return;
    case ',':
      // Stepping over the comma first makes the error point at the extra element: column 17 for
      // `["um",true,null,1]`.
      advance();
      fail_at_next(peek_token() == ']' ? "trailing comma" : "trailing characters");
    case -1:
      fail_at_next(kEofList);
    default:
      fail_at_next("trailing characters");
  }
}

// The counterpart of next_element for objects. It reads the key as well but not the colon, so
// read_colon must follow before the value is read.
bool JsonReader::next_key(bool& first, std::string& key) {
  int c = peek_token();
  if (c == '}') return false;
  if (c == -1) fail_at_next(kEofObject);
  if (!first) {
    if (c != ',') fail_at_next("expected `,` or `}`");
    advance();
    c = peek_token();
  }
  first = false;
  switch (c) {
    case '"':
      key = read_string_token();
      return true;
    case '}':
      fail_at_next("trailing comma");
    case -1:
      fail_at_next(kEofValue);
    default:
      fail_at_next("key must be a string");
  }
}

void JsonReader::read_colon() {
  const int c = peek_token();
  if (c == ':') {
    advance();
    return;
  }
  fail_at_next(c == -1 ? kEofObject : "expected `:`");
}

void JsonReader::close_object() {
  switch (peek_token()) {
    case '}':
      advance();
      --depth_;
      return;
    case ',':
      // The comma isn't consumed, so unlike in close_array the column is that of the comma itself.
      fail_at_next("trailing comma");
    case -1:
      fail_at_next(kEofObject);
    default:
      fail_at_next("trailing characters");
  }
}

// The callback must consume exactly one value; otherwise the next round finds something other than
// a comma or the closing bracket and fails.
void JsonReader::read_array(std::string_view expected, const std::function<void()>& read_element) {
  const int c = peek_token();
  if (c == -1) fail_at_next(kEofValue);
  if (c != '[') fail_invalid_type(expected);
  open_container();
  bool first = true;
  while (next_element(first)) read_element();
  close_array();
}

// Steps over a waiting closing bracket so that an error raised next counts it in its column.
// depth_ is left alone, so this suits only a reader that is about to fail.
void JsonReader::settle_before_error(char close) {
  if (peek_token() == close) advance();
}

// ---- Basic types.

void read_json(JsonReader& r, std::string& out) { out = r.read_string(); }
// These overloads let generic code such as a map or record reader call read_json for basic types
// in the same way as for its own records.
void read_json(JsonReader& r, bool& out) { out = r.read_bool(); }
void read_json(JsonReader& r, std::uint8_t& out) { out = r.read_u8(); }

}  // namespace quillon
