/*
 * Drives a JsonReader through the two stored forms, records and externally tagged unions, without
 * knowing the C++ type being filled. The caller passes a table of fields or variants and a
 * callback; the code consumes the punctuation, matches keys or tags to table indexes, and calls
 * back with the index while the reader stands at the value. The callback must consume exactly that
 * value, since the next step expects a separator or a closing bracket.
 */
#include "records/json_record.h"

namespace quillon {
std::string record_length_text(std::string_view name, std::size_t fields) {
  return std::string(name) + " with " + std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

namespace {

std::vector<std::string_view> keys_of(std::span<const FieldInfo> fields) {
  std::vector<std::string_view> keys;
  for (const FieldInfo& f : fields) keys.push_back(f.key);
  return keys;
}

}  // namespace

void read_record_fields(JsonReader& r, std::string_view name, std::span<const FieldInfo> fields,
                        bool refuse_unknown, const std::function<void(std::size_t)>& read_field) {
  const int c = r.peek_token();
  if (c == -1) r.fail_at_next("EOF while parsing a value");
  if (c == '[') {
    r.open_container();
    bool first = true, ended = false;
    // Walks the fields rather than the elements, so that fields past the end of the array are
    // still checked. With three fields of which only the last is Default, `[1,2]` is accepted and
    // `[1]` fails with "invalid length 1".
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (!ended) ended = !r.next_element(first);
      if (!ended) {
        read_field(i);
      } else if (fields[i].presence == Presence::Required) {
        r.settle_before_error(']');
        r.fail("invalid length " + std::to_string(i) + ", expected " + record_length_text(name, fields.size()));
      }
    }
    r.close_array();
    return;
  }
  if (c != '{') r.fail_invalid_type(name);

  r.open_container();
  std::vector<bool> seen(fields.size());
  bool first = true;
  std::string key;
  while (r.next_key(first, key)) {
    std::size_t i = 0;
    while (i < fields.size() && fields[i].key != key) ++i;
    if (i == fields.size()) {
      if (refuse_unknown) {
        r.settle_before_error('}');
        r.fail("unknown field `" + key + "`, " +
               (fields.empty() ? std::string("there are no fields") : "expected " + expected_names(keys_of(fields))));
      }
      // The value of an unknown key still has to be consumed, or next_key would start in the
      // middle of it.
      r.read_colon();
      r.skip_value();
      continue;
    }
    // Checked before the colon and the value are read, so the first value is never overwritten.
    if (seen[i]) {
      r.settle_before_error('}');
      r.fail("duplicate field `" + key + "`");
    }
    seen[i] = true;
    r.read_colon();
    read_field(i);
  }
  // Reports the first missing field in table order, whatever order the keys came in.
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].presence == Presence::Required && !seen[i]) {
      r.settle_before_error('}');
      r.fail("missing field `" + std::string(fields[i].key) + "`");
    }
  }
  r.close_object();
}

std::size_t read_union_tag(JsonReader& r, std::span<const VariantForm> variants,
                           const std::function<void(std::size_t)>& read_data) {
  auto read_tag = [&] {
    const std::string tag = r.read_string();
    for (std::size_t i = 0; i < variants.size(); ++i) {
      if (variants[i].tag == tag) return i;
    }
    std::vector<std::string_view> tags;
    for (const VariantForm& v : variants) tags.push_back(v.tag);
    r.fail("unknown variant `" + tag + "`, expected " + expected_names(tags));
  };

  switch (r.peek_token()) {
    case -1:
      r.fail_at_next("EOF while parsing a value");
    case '"': {
      const std::size_t i = read_tag();
      // A bare string carries no data, so it can only name a Unit variant.
      if (variants[i].shape != Shape::Unit) {
        r.fail(invalid_type_message("unit variant",
                                    variants[i].shape == Shape::Newtype ? "newtype variant" : "struct variant"));
      }
      return i;
    }
    case '{':
      break;
    default:
      r.fail_at_next("expected value");
  }

  r.open_container();
  switch (r.peek_token()) {
    case '"':
      break;
    case '}':
      r.fail_at_next("expected value");
    case -1:
      r.fail_at_next("EOF while parsing an object");
    default:
      r.fail_at_next("key must be a string");
  }
  const std::size_t i = read_tag();
  r.read_colon();
  // A Unit variant may also come as an object, but its value must be null: `{"tag":null}` gives
  // the same index as `"tag"`.
  if (variants[i].shape == Shape::Unit) {
    r.read_unit();
  } else {
    read_data(i);
  }
  // One key only: whatever follows the data other than the closing brace is refused.
  switch (r.peek_token()) {
    case '}':
      r.close_object();
      return i;
    case -1:
      r.fail("EOF while parsing an object");
    default:
      r.fail("expected value");
  }
}

bool write_union_tag(JsonWriter& w, const VariantForm& variant) {
  if (variant.shape == Shape::Unit) {
    w.string_value(variant.tag);
    return false;
  }
  // The object stays open here; write_union closes it after writing the data.
  w.begin_object().key(variant.tag);
  return true;
}

}  // namespace quillon
