// The compact JSON writer shared by every stored and sent record.
//
// Output is compact: no white space anywhere and no newline at the end; the only separators are the
// comma between elements or fields and the colon after a key. Fields come out in the order they are
// written, so a record writer writes them in declaration order. Strings are escaped by the fixed table
// of `append_json_string`; the text is part of the storage format, so it must not change.
//
// The writer keeps track of where it is and puts the commas itself:
//
//   JsonWriter w;
//   w.begin_object().key("name").string_value("x").key("seqs").begin_array();
//   for (auto s : seqs) w.unsigned_value(s);
//   w.end_array().end_object();
//   std::string text = w.take();  // {"name":"x","seqs":[1,2]}
//
// Misuse (a value where a key is due, unbalanced ends, two top-level values) is a programming error,
// checked by assertions only.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

// Appends `text` as a JSON string, quotation marks included. Escaped are exactly the quotation mark
// (\"), the backslash (\\), U+0008 (\b), U+0009 (\t), U+000A (\n), U+000C (\f), U+000D (\r) and every
// other character below U+0020 as \u00 and two lowercase hex digits. Every other byte, the slash,
// U+007F and all of UTF-8 included, is copied unchanged; no \u escape is ever written above U+001F.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();

  // The key of the next field of the innermost object; its value follows.
  JsonWriter& key(std::string_view name);

  JsonWriter& string_value(std::string_view text);
  JsonWriter& unsigned_value(std::uint64_t n);  // decimal digits, no leading zeros
  JsonWriter& signed_value(std::int64_t n);     // "-" before a negative value
  JsonWriter& bool_value(bool b);
  JsonWriter& null_value();

  // The text written so far.
  const std::string& text() const { return out_; }
  // Hands over the text and leaves an empty writer.
  std::string take();

 private:
  // Before a value: the comma that separates it from the previous element, if any.
  void separate();
  void begin(char open);
  void end(char close, bool object);

  struct Level {
    bool object = false;
    bool empty = true;
  };

  std::string out_;
  std::vector<Level> open_;
  bool after_key_ = false;
};

// ---- Writers of the basic types. A type is writable when an overload `write_json(JsonWriter&, const
// T&)` exists; the record headers add theirs.

inline void write_json(JsonWriter& w, const std::string& text) { w.string_value(text); }
inline void write_json(JsonWriter& w, bool b) { w.bool_value(b); }
inline void write_json(JsonWriter& w, std::uint8_t n) { w.unsigned_value(n); }

template <class T>
  requires std::unsigned_integral<T> && (sizeof(T) == 8)
void write_json(JsonWriter& w, T n) {
  w.unsigned_value(n);
}

template <class T>
  requires std::signed_integral<T> && (sizeof(T) == 8)
void write_json(JsonWriter& w, T n) {
  w.signed_value(n);
}

// An absent value is null; records leave such fields out instead where their form says so.
template <class T>
void write_json(JsonWriter& w, const std::optional<T>& value) {
  if (value) {
    write_json(w, *value);
  } else {
    w.null_value();
  }
}

template <class T>
void write_json(JsonWriter& w, const std::vector<T>& list) {
  w.begin_array();
  for (const T& item : list) write_json(w, item);
  w.end_array();
}

// The JSON text of one value.
template <class T>
std::string json_text(const T& value) {
  JsonWriter w;
  write_json(w, value);
  return w.take();
}

}  // namespace quillon
