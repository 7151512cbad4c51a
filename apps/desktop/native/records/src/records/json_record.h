// The two shapes every stored record takes in JSON, described once per record so that its writer and
// its reader cannot drift apart.
//
// A record (a structure with named fields) is described by a function that hands each field to a
// callback with its key and presence, in declaration order:
//
//   constexpr auto kMarkerFields = [](auto& m, auto&& field) {
//     field("name", m.name, Presence::Required);
//     field("at_tok", m.at_tok, Presence::Required);
//   };
//
// The writer puts the fields in that order; the reader takes an object (keys in any order, unknown
// keys skipped, a repeated key refused) or an array (the fields by position).
//
// A tagged union is externally tagged: a variant without data is its tag as a string; a variant with
// data is an object whose one key is the tag, holding either the variant's fields (a struct variant)
// or one wrapped value (a newtype variant). A union is described by a table of its variants, in
// declaration order, and one fields function overloaded on the alternatives (a newtype variant hands
// its one value with an empty key).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "records/json_reader.h"
#include "records/json_writer.h"

namespace quillon {

enum class Presence : std::uint8_t {
  Required,  // always written; a read without it fails
  Default,   // always written; a read without it keeps the field's default
  Omitted,   // written only when present (optional) or not empty (list, map); a read without it, or
             // with null for an optional, keeps the default
};

struct FieldInfo {
  std::string_view key;
  Presence presence;
};

// For the overload sets of union fields functions: `[](Is<Selector::InList> auto& v, auto&& field)`.
template <class A, class T>
concept Is = std::same_as<std::remove_const_t<A>, T>;

// The expecting text of a record read as an array: "struct X with 2 elements".
std::string record_length_text(std::string_view name, std::size_t fields);

// ---- Records.

// Reads the record named `name` (its expecting text, "struct OpPayload") at the reader's position,
// calling `read_field` with the index of each field that arrives. With `refuse_unknown` a key the
// record does not have fails instead of being skipped.
void read_record_fields(JsonReader& r, std::string_view name, std::span<const FieldInfo> fields,
                        bool refuse_unknown, const std::function<void(std::size_t)>& read_field);

// Whether an optional, list or map field is empty, for the fields left out then.
template <class T>
bool is_absent(const T& value) {
  if constexpr (requires { value.has_value(); }) {
    return !value.has_value();
  } else if constexpr (requires { value.begin(); value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <class R, class Fields>
void write_record(JsonWriter& w, const R& record, const Fields& fields) {
  w.begin_object();
  fields(record, [&](std::string_view key, const auto& member, Presence presence) {
    if (presence == Presence::Omitted && is_absent(member)) return;
    w.key(key);
    write_json(w, member);
  });
  w.end_object();
}

// Fields the text leaves out keep their defaults.
template <class R, class Fields>
void read_record(JsonReader& r, std::string_view name, R& record, const Fields& fields, bool refuse_unknown = false) {
  record = blank_value<R>();
  std::vector<FieldInfo> info;
  fields(record, [&](std::string_view key, auto&, Presence presence) { info.push_back({key, presence}); });
  read_record_fields(r, name, info, refuse_unknown, [&](std::size_t index) {
    std::size_t k = 0;
    fields(record, [&](std::string_view, auto& member, Presence) {
      if (k++ == index) read_json(r, member);
    });
  });
}

// ---- Tagged unions.

enum class Shape : std::uint8_t { Unit, Newtype, Struct };

struct VariantForm {
  std::string_view tag;
  Shape shape = Shape::Unit;
  std::string_view record = {};  // a struct variant's name in errors: "struct variant Selector::InList"
};

// Reads a union's tag at the reader's position and returns the variant's index. For a variant with
// data `read_data` reads it; for one without, null is the only data an object may hold.
std::size_t read_union_tag(JsonReader& r, std::span<const VariantForm> variants,
                           const std::function<void(std::size_t)>& read_data);

// Writes the tag of `variant`: a bare string for a variant without data, else the opened object and
// its key, the data to follow and the object to be closed by the caller. Returns whether data follows.
bool write_union_tag(JsonWriter& w, const VariantForm& variant);

// Makes alternative `index` of `value` current, with a blank value.
template <class V, std::size_t... I>
void emplace_index(V& value, std::size_t index, std::index_sequence<I...>) {
  ((index == I ? (value.template emplace<I>(blank_value<std::variant_alternative_t<I, V>>()), true) : false) || ...);
}

template <class V, class Fields>
void write_union(JsonWriter& w, std::span<const VariantForm> variants, const V& value, const Fields& fields) {
  const VariantForm& form = variants[value.index()];
  if (!write_union_tag(w, form)) return;
  std::visit(
      [&](const auto& alternative) {
        if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(alternative)>>) {
          if (form.shape == Shape::Newtype) {
            fields(alternative, [&](std::string_view, const auto& member, Presence) { write_json(w, member); });
          } else {
            write_record(w, alternative, fields);
          }
        }
      },
      value);
  w.end_object();
}

template <class V, class Fields>
void read_union(JsonReader& r, std::span<const VariantForm> variants, V& value, const Fields& fields) {
  constexpr auto kIndices = std::make_index_sequence<std::variant_size_v<V>>();
  const std::size_t index = read_union_tag(r, variants, [&](std::size_t i) {
    emplace_index(value, i, kIndices);
    std::visit(
        [&](auto& alternative) {
          if constexpr (!std::is_empty_v<std::remove_cvref_t<decltype(alternative)>>) {
            if (variants[i].shape == Shape::Newtype) {
              fields(alternative, [&](std::string_view, auto& member, Presence) { read_json(r, member); });
            } else {
              read_record(r, variants[i].record, alternative, fields);
            }
          }
        },
        value);
  });
  if (variants[index].shape == Shape::Unit) emplace_index(value, index, kIndices);
}

// A union without data in any variant, kept as an enumeration whose values follow the table.
template <class E>
void write_unit_enum(JsonWriter& w, std::span<const VariantForm> variants, E value) {
  w.string_value(variants[static_cast<std::size_t>(value)].tag);
}

template <class E>
void read_unit_enum(JsonReader& r, std::span<const VariantForm> variants, E& value) {
  value = static_cast<E>(read_union_tag(r, variants, [](std::size_t) {}));
}

}  // namespace quillon
