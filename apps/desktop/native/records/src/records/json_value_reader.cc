/*
 * Reads records and unit enumerations out of a parsed nlohmann::json value, and builds such a
 * value from text. The value readers check the kind first and throw JsonError through the two fail
 * helpers, so code after a failed check never runs. Record reading matches keys or positions
 * against the field table and hands the index and member to the callback, which does the typed
 * read. read_json_tree goes the other way round the parser: it drives a JsonReader recursively, so
 * the text reader's own errors and duplicate check apply.
 */
#include "records/json_value_reader.h"

#include <limits>

#include "util/debug_text.h"

namespace quillon {
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    // Unsigned and signed integers are separate kinds here; reading a number above the int64 range
    // as signed would print it as negative.
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + float_text(value.get<double>()) + "`";
    case nlohmann::json::value_t::string:
      return "string " + debug_quote(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    case nlohmann::json::value_t::binary:
      return "byte array";
    case nlohmann::json::value_t::discarded:
      break;
  }
  return "unit value";
}

void fail_json_value(std::string message) { throw JsonError{std::move(message)}; }

// The found value is described by content for scalars but only by kind for containers, so a large
// array or object never ends up in the message.
void fail_json_value_type(const nlohmann::json& value, std::string_view expected) {
  fail_json_value(invalid_type_message(describe_json_value(value), expected));
}

void read_json_value(const nlohmann::json& value, std::string& out) {
  if (!value.is_string()) fail_json_value_type(value, "a string");
  out = value.get_ref<const std::string&>();
}

void read_json_value(const nlohmann::json& value, bool& out) {
  if (!value.is_boolean()) fail_json_value_type(value, "a boolean");
  out = value.get<bool>();
}

// Accepts integers only: a float fails as a wrong type even when whole, such as 5.0, while -1 has
// the right type and fails as an invalid value.
std::uint64_t read_u64_value(const nlohmann::json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    // A value built in code may hold a non-negative number as signed.
    const auto n = value.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    fail_json_value(invalid_value_message(describe_json_value(value), "u64"));
  }
  fail_json_value_type(value, "u64");
}

void read_record_value_fields(const nlohmann::json& value, std::string_view name, std::span<const FieldInfo> fields,
                              bool refuse_unknown,
                              const std::function<void(std::size_t, const nlohmann::json&)>& read_field) {
  if (value.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i < value.size()) {
        read_field(i, value[i]);
      } else if (fields[i].presence == Presence::Required) {
        fail_json_value("invalid length " + std::to_string(i) + ", expected " + record_length_text(name, fields.size()));
      }
    }
    // Comes after the loop, so a bad element is reported before a surplus one. Two fields and
    // three elements give "invalid length 3".
    if (value.size() > fields.size()) {
      fail_json_value("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return;
  }
  if (!value.is_object()) fail_json_value_type(value, name);

  std::vector<bool> seen(fields.size());
  for (const auto& [key, member] : value.items()) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i == fields.size()) {
      if (!refuse_unknown) continue;
      std::vector<std::string_view> keys;
      for (const FieldInfo& f : fields) keys.push_back(f.key);
      fail_json_value("unknown field `" + key + "`, " +
                      (keys.empty() ? std::string("there are no fields") : "expected " + expected_names(keys)));
    }
    // No duplicate check is needed, because a parsed object holds each key once; the flags serve
    // only the check for missing fields.
    seen[i] = true;
    read_field(i, member);
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::Required && !seen[i]) {
      fail_json_value("missing field `" + std::string(fields[i].key) + "`");
    }
  }
}

std::size_t read_unit_variant_value(const nlohmann::json& value, std::span<const VariantForm> variants) {
  // Both pointers refer into `value`, and a null `data` means the bare string form, which has no
  // data to check.
  const std::string* tag = nullptr;
  const nlohmann::json* data = nullptr;
  if (value.is_string()) {
    tag = &value.get_ref<const std::string&>();
  } else if (value.is_object()) {
    if (value.size() != 1) fail_json_value(invalid_value_message("map", "map with a single key"));
    tag = &value.begin().key();
    data = &value.begin().value();
  } else {
    fail_json_value_type(value, "string or map");
  }
  std::size_t index = 0;
  while (index < variants.size() && variants[index].tag != *tag) ++index;
  if (index == variants.size()) {
    std::vector<std::string_view> tags;
    for (const VariantForm& v : variants) tags.push_back(v.tag);
    fail_json_value("unknown variant `" + *tag + "`, expected " + expected_names(tags));
  }
  // The tag is resolved first, so an unknown tag is reported even when its data is wrong too. An
  // object's data must be null.
  if (data != nullptr && !data->is_null()) fail_json_value_type(*data, "unit");
  return index;
}

nlohmann::json read_json_tree(JsonReader& r) {
  // Each recursive call has its own flag, so a nested container does not disturb the comma
  // handling of the one around it.
  bool first = true;
  switch (r.peek_token()) {
    case '{': {
      r.open_container();
      nlohmann::json object = nlohmann::json::object();
      std::string key;
      while (r.next_key(first, key)) {
        // Tested before the colon is read, so the error position is that of the repeated key and
        // not of its value.
        if (object.contains(key)) r.fail("duplicate field `" + key + "`");
        r.read_colon();
        nlohmann::json member = read_json_tree(r);
        // The key is moved out only after the member is read; next_key fills it again on the next
        // turn.
        object.emplace(std::move(key), std::move(member));
      }
      r.close_object();
      return object;
    }
    case '[': {
      r.open_container();
      nlohmann::json array = nlohmann::json::array();
      while (r.next_element(first)) array.push_back(read_json_tree(r));
      r.close_array();
      return array;
    }
    case '"':
      return r.read_string();
    case 't':
    case 'f':
      return r.read_bool();
    case 'n':
      r.read_unit();
      return nullptr;
    // Anything that starts none of the forms above, end of text included, is left to read_number
    // to accept or refuse.
    default: {
      const JsonNumber n = r.read_number("a value");
      // Keeping the three kinds apart preserves integers exactly: 18446744073709551615 would be
      // rounded if it passed through a double.
      switch (n.kind) {
        case JsonNumber::Kind::Unsigned: return n.unsigned_value;
        case JsonNumber::Kind::Negative: return n.negative_value;
        case JsonNumber::Kind::Float: break;
      }
      return n.float_value;
    }
  }
}

}  // namespace quillon
