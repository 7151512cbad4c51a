// Reading records from an already parsed JSON value: the arguments of front-end commands arrive as
// parsed values, not as text.
//
// The forms accepted and the error texts are those of the text reader (json_reader.h, json_record.h),
// with three differences that come from the value being parsed already: messages carry no position,
// an object cannot hold a key twice, and an array form with more elements than the record has fields
// fails with "invalid length {n}, expected fewer elements in array" (n the array's length). Object
// members are visited in the parsed value's key order.
//
//   Result<FormatProfile> p = parse_json_value<FormatProfile>(nlohmann::json::parse(R"(["markdown","none"])"));
//
// A type is readable when an overload `read_json_value(const nlohmann::json&, T&)` exists; readers fail
// by throwing `JsonError`, which `parse_json_value` turns into the error of a `Result`.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/json_reader.h"
#include "records/json_record.h"
#include "util/result.h"

namespace quillon {

// What was found, as the errors describe it: "null", "boolean `true`", "integer `5`", "floating point
// `2.5`", "string \"x\"", "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

[[noreturn]] void fail_json_value(std::string message);
[[noreturn]] void fail_json_value_type(const nlohmann::json& value, std::string_view expected);

// ---- Basic types.

void read_json_value(const nlohmann::json& value, std::string& out);
void read_json_value(const nlohmann::json& value, bool& out);
std::uint64_t read_u64_value(const nlohmann::json& value);

template <class T>
  requires std::unsigned_integral<T> && (sizeof(T) == 8)
void read_json_value(const nlohmann::json& value, T& out) {
  out = static_cast<T>(read_u64_value(value));
}

// Null reads as absent.
template <class T>
void read_json_value(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) {
    out.reset();
    return;
  }
  T inner = blank_value<T>();
  read_json_value(value, inner);
  out = std::move(inner);
}

template <class T>
void read_json_value(const nlohmann::json& value, std::vector<T>& out) {
  if (!value.is_array()) fail_json_value_type(value, "a sequence");
  out.clear();
  for (const nlohmann::json& element : value) {
    T item = blank_value<T>();
    read_json_value(element, item);
    out.push_back(std::move(item));
  }
}

// A map from name to value: an object.
template <class T>
void read_json_value(const nlohmann::json& value, std::map<std::string, T>& out) {
  if (!value.is_object()) fail_json_value_type(value, "a map");
  out.clear();
  for (const auto& [key, member] : value.items()) {
    T item = blank_value<T>();
    read_json_value(member, item);
    out.insert_or_assign(key, std::move(item));
  }
}

// ---- Records and unit enumerations.

// Reads the record named `name` from an object or an array, calling `read_field` with the index and
// value of each field that is given. With `refuse_unknown` a key the record does not have fails.
void read_record_value_fields(const nlohmann::json& value, std::string_view name, std::span<const FieldInfo> fields,
                              bool refuse_unknown,
                              const std::function<void(std::size_t, const nlohmann::json&)>& read_field);

// The value-path twin of `read_record`: same fields description, fields not given keep their defaults.
template <class R, class Fields>
void read_record_value(const nlohmann::json& value, std::string_view name, R& record, const Fields& fields,
                       bool refuse_unknown = false) {
  record = blank_value<R>();
  std::vector<FieldInfo> info;
  fields(record, [&](std::string_view key, auto&, Presence presence) { info.push_back({key, presence}); });
  read_record_value_fields(value, name, info, refuse_unknown, [&](std::size_t index, const nlohmann::json& v) {
    std::size_t k = 0;
    fields(record, [&](std::string_view, auto& member, Presence) {
      if (k++ == index) read_json_value(v, member);
    });
  });
}

// A union without data: a string naming the variant, or an object whose single key names it with the
// value null. Returns the variant's index.
std::size_t read_unit_variant_value(const nlohmann::json& value, std::span<const VariantForm> variants);

template <class E>
void read_unit_enum_value(const nlohmann::json& value, std::span<const VariantForm> variants, E& out) {
  out = static_cast<E>(read_unit_variant_value(value, variants));
}

// ---- Texts into values.

// Reads the value at the reader's position into a value tree, refusing an object that holds a key
// twice with "duplicate field `{key}`" at that key. Fails by throwing `JsonError`, with the text
// reader's positions.
nlohmann::json read_json_tree(JsonReader& r);

// ---- Whole values.

template <class T>
Result<T> parse_json_value(const nlohmann::json& value) {
  try {
    T out = blank_value<T>();
    read_json_value(value, out);
    return out;
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

}  // namespace quillon
