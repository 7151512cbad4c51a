// The strict pull reader behind every stored record: event payloads, call chains and the records
// nested in them.
//
// Stored text must keep reading the same way across releases, so the reader's verdicts and error texts
// are part of the storage format. It reads straight from the text (no value tree), tracks where it is,
// and ends a read with exactly one error whose text ends in " at line L column C" (line from 1, column
// in bytes). Errors found on looking at a byte name that byte's column; errors about a value already
// read name the column of its last byte.
//
// Readers of nested values take the reader at its current position and fail by throwing `JsonError`;
// `parse_json_text` turns the first error into the error of a `Result`, so nothing outside a read sees
// the exception and no partial value survives.
//
//   Result<Selector> s = parse_json_text<Selector>(R"({"starts_with":{"term":"re"}})");
//
// A type is readable when an overload `read_json(JsonReader&, T&)` exists; this header gives the basic
// ones (texts, booleans, integers, optional values, lists), the record headers the rest.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "util/result.h"

namespace quillon {

struct JsonError {
  std::string message;  // with the position
};

// A JSON number as read: an integer without sign, a negative integer, or a number with a fraction or
// an exponent (also a negative integer beyond the signed range, and minus zero).
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Negative, Float };
  Kind kind = Kind::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

class JsonReader {
 public:
  // Arrays and objects nest at most this deep, counting the outermost as level 1; an array or object
  // at this level fails.
  static constexpr std::size_t kNestingLimit = 128;

  explicit JsonReader(std::string_view text) : text_(text) {}

  // ---- Position and failures.

  // The next byte after white space, not consumed; -1 at the end of the text.
  int peek_token();
  // Consumes the byte that `peek_token` showed.
  void advance() { ++pos_; }

  // Fails at the end of what was consumed.
  [[noreturn]] void fail(std::string_view message) const;
  // Fails at the next byte, which was looked at but not consumed.
  [[noreturn]] void fail_at_next(std::string_view message) const;
  // Fails with the invalid-type error for the value that starts at the next token: a scalar is read to
  // be described ("string \"x\"", "integer `5`", ...), an array or object only named.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // ---- Whole texts.

  // Requires the end of the text, allowing white space only.
  void finish();

  // ---- Values.

  // A JSON string; anything else is the invalid-type error with `expected`.
  std::string read_string(std::string_view expected = "a string");
  // A JSON number of any form; anything else is the invalid-type error with `expected`.
  JsonNumber read_number(std::string_view expected);
  std::uint64_t read_u64(std::string_view expected = "u64");
  std::uint8_t read_u8();
  std::int64_t read_i64();
  bool read_bool();
  // Consumes a null that comes next and tells whether it did.
  bool take_null();
  // The null that is the data of a variant without data.
  void read_unit();
  // Reads one well-formed value of any kind and drops it.
  void skip_value();

  // ---- Containers. The caller has checked that the next token opens one.

  // Consumes the `[` or `{` at the next token, one nesting level deeper.
  void open_container();
  // Before each element of an array: true when one follows; false at the closing bracket, which is
  // left for `close_array`.
  bool next_element(bool& first);
  void close_array();
  // Before each member of an object: true with its key read when one follows; false at the closing
  // brace, which is left for `close_object`.
  bool next_key(bool& first, std::string& key);
  // Requires the colon between a key and its value.
  void read_colon();
  void close_object();
  // Reads an array of elements, each with `read_element`; anything else is the invalid-type error
  // with `expected`.
  void read_array(std::string_view expected, const std::function<void()>& read_element);

  // After a record-level error inside an array or object: moves past what a finished container would
  // consume here (white space, then the closing bracket or brace), so that the error names the place
  // where the container ends.
  void settle_before_error(char close);

 private:
  [[noreturn]] void fail_at(std::size_t index, std::string_view message) const;
  void skip_white_space();
  void read_ident(std::string_view rest);  // the rest of true, false or null
  std::string read_string_token();         // at the opening quotation mark
  std::uint32_t read_hex4();
  // At a digit or the minus sign. Without `convert` the number is only checked for form, as for a
  // skipped value, where any well-formed number is fine however large.
  JsonNumber read_number_token(bool convert = true);
  std::string describe_next_value();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t depth_ = 0;
};

// ---- Error texts shared by the record readers.

std::string invalid_type_message(std::string_view found, std::string_view expected);
std::string invalid_value_message(std::string_view found, std::string_view expected);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_names(const std::vector<std::string_view>& names);
// A floating-point value as the errors show it: the shortest text that reads back to the same value,
// always with a fraction or an exponent ("1.0", "2.5", "1000.0", "1e21", "-0.0").
std::string float_text(double value);

// ---- Readers of the basic types.

void read_json(JsonReader& r, std::string& out);
void read_json(JsonReader& r, bool& out);
void read_json(JsonReader& r, std::uint8_t& out);

template <class T>
  requires std::unsigned_integral<T> && (sizeof(T) == 8)
void read_json(JsonReader& r, T& out) {
  out = static_cast<T>(r.read_u64());
}

template <class T>
  requires std::signed_integral<T> && (sizeof(T) == 8)
void read_json(JsonReader& r, T& out) {
  out = static_cast<T>(r.read_i64());
}

template <class T>
struct IsVariant : std::false_type {};
template <class... Ts>
struct IsVariant<std::variant<Ts...>> : std::true_type {};

// A value to read into. A union record (a struct around a `std::variant` named `value`) starts from
// its first alternative: GCC judges the nested records, which have member initialisers, not
// default-constructible inside the variant, so neither is the union.
template <class T>
concept UnionRecord = requires { T::value; } && IsVariant<std::remove_cvref_t<decltype(T::value)>>::value;

template <class T>
T blank_value() {
  if constexpr (UnionRecord<T>) {
    return T{std::variant_alternative_t<0, decltype(T::value)>{}};
  } else {
    return T{};
  }
}

// Null reads as absent.
template <class T>
void read_json(JsonReader& r, std::optional<T>& out) {
  if (r.take_null()) {
    out.reset();
    return;
  }
  T value = blank_value<T>();
  read_json(r, value);
  out = std::move(value);
}

template <class T>
void read_json(JsonReader& r, std::vector<T>& out) {
  out.clear();
  r.read_array("a sequence", [&] {
    T value = blank_value<T>();
    read_json(r, value);
    out.push_back(std::move(value));
  });
}

// Reads one value of type T from the whole of `text`: only white space may follow it.
template <class T>
Result<T> parse_json_text(std::string_view text) {
  JsonReader reader(text);
  try {
    T value = blank_value<T>();
    read_json(reader, value);
    reader.finish();
    return value;
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

}  // namespace quillon
