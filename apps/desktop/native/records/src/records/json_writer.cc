/*
 * Builds compact JSON in one string while a stack of open containers decides where commas go.
 * Every value and every opening bracket passes through separate(), while key() places its own
 * comma and sets a flag that lets the following value skip it. Wrong nesting is caught by
 * assertions only, so callers must balance begin and end themselves.
 */
#include "records/json_writer.h"

#include <cassert>
#include <charconv>
#include <utility>

namespace quillon {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Without the cast, UTF-8 bytes from 0x80 up could be negative chars and be taken for control
    // characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes before the escaped one in a single append. For `a"b` this appends `a`
    // at index 1, then run becomes 2 and the final append copies `b`.
    out.append(text, run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

void JsonWriter::separate() {
  // The key has already placed the comma, so its value only clears the flag.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (open_.empty()) {
    assert(out_.empty() && "a second top-level value");
    return;
  }
  Level& level = open_.back();
  assert(!level.object && "a value without its key");
  if (!level.empty) out_ += ',';
  level.empty = false;
}

void JsonWriter::begin(char open) {
  separate();
  out_ += open;
  // The container counts as an element of its parent before it is pushed, and starts out empty so
  // its first member gets no comma.
  open_.push_back({open == '{', true});
}

void JsonWriter::end(char close, [[maybe_unused]] bool object) {
  assert(!open_.empty() && open_.back().object == object && !after_key_);
  open_.pop_back();
  out_ += close;
}

JsonWriter& JsonWriter::begin_object() {
  begin('{');
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  end('}', true);
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  begin('[');
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  end(']', false);
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  assert(!open_.empty() && open_.back().object && !after_key_);
  Level& level = open_.back();
  if (!level.empty) out_ += ',';
  level.empty = false;
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string_value(std::string_view text) {
  separate();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::unsigned_value(std::uint64_t n) {
  separate();
  // Twenty characters hold the largest value, 18446744073709551615.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out_.append(digits, end);
  return *this;
}

JsonWriter& JsonWriter::signed_value(std::int64_t n) {
  separate();
  // The longest case is -9223372036854775808: nineteen digits and the sign.
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out_.append(digits, end);
  return *this;
}

JsonWriter& JsonWriter::bool_value(bool b) {
  separate();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null_value() {
  separate();
  out_ += "null";
  return *this;
}

std::string JsonWriter::take() {
  std::string text = std::move(out_);
  // A moved-from string has unspecified content, so it is cleared before the writer is used again.
  out_.clear();
  open_.clear();
  after_key_ = false;
  return text;
}

}  // namespace quillon
