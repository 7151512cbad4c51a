/*
 * Maps filler entries, format profiles and their maps to and from JSON through tables of variant
 * names and lists of fields. Writing, reading from text and reading from a parsed value use the
 * same tables, which keeps the three in step. Maps go through two templates that call the overload
 * for their value type.
 */
#include "records/format_profile_json.h"

#include "records/json_record.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

constexpr VariantForm kFillerPositions[] = {{"initial"}};
// A row holds just the name, so its place is the link to the enumerator: rows must stay in the
// order of the enum, here Clean, then Markdown.
constexpr VariantForm kPlainFormats[] = {{"clean"}, {"markdown"}};
constexpr VariantForm kRichFormats[] = {{"none"}, {"rtf_html"}};

constexpr std::string_view kFillerEntry = "struct FillerEntry";
constexpr std::string_view kFormatProfile = "struct FormatProfile";

// Called with a record and a visitor, for writing and for reading alike. The order of the calls is
// the order of the written keys and also of the elements in the array form, so
// ["so",false,"initial"] depends on it.
constexpr auto kFillerFields = [](auto& e, auto&& field) {
  field("text", e.text, Presence::Required);
  field("enabled", e.enabled, Presence::Required);
  field("position", e.position, Presence::Default);  // written as null when absent
};

constexpr auto kProfileFields = [](auto& p, auto&& field) {
  field("plain", p.plain, Presence::Required);
  field("rich", p.rich, Presence::Required);
};

template <class T>
void write_map(JsonWriter& w, const std::map<std::string, T>& map) {
  w.begin_object();
  // std::map iterates in key order, so equal maps give equal text whatever order they were filled
  // in.
  for (const auto& [key, value] : map) {
    w.key(key);
    write_json(w, value);
  }
  w.end_object();
}

template <class T>
void read_map(JsonReader& r, std::map<std::string, T>& map) {
  // Checked before anything is consumed, so that the error can describe the value that was found
  // instead.
  if (r.peek_token() != '{') r.fail_invalid_type("a map");
  // The map is replaced, not merged into. If a later entry fails, the entries read before it
  // remain.
  map.clear();
  r.open_container();
  bool first = true;
  std::string key;
  while (r.next_key(first, key)) {
    r.read_colon();
    // A fresh value for each entry keeps fields of the previous one from leaking into it.
    T value = blank_value<T>();
    read_json(r, value);
    // A plain insert would keep the first of two equal keys. With this,
    // {"com.a":"keys","com.a":"paste"} yields "paste".
    map.insert_or_assign(key, std::move(value));
  }
  r.close_object();
}

}  // namespace

void write_json(JsonWriter& w, FillerPosition position) { write_unit_enum(w, kFillerPositions, position); }
void read_json(JsonReader& r, FillerPosition& position) { read_unit_enum(r, kFillerPositions, position); }

void write_json(JsonWriter& w, const FillerEntry& entry) { write_record(w, entry, kFillerFields); }
// The last argument makes an unknown key an error, as with "pos" in a filler entry. The profile
// reader below omits it and skips such keys.
void read_json(JsonReader& r, FillerEntry& entry) { read_record(r, kFillerEntry, entry, kFillerFields, true); }

void write_json(JsonWriter& w, PlainFormat format) { write_unit_enum(w, kPlainFormats, format); }
void read_json(JsonReader& r, PlainFormat& format) { read_unit_enum(r, kPlainFormats, format); }
void write_json(JsonWriter& w, RichFormat format) { write_unit_enum(w, kRichFormats, format); }
void read_json(JsonReader& r, RichFormat& format) { read_unit_enum(r, kRichFormats, format); }

void write_json(JsonWriter& w, const FormatProfile& profile) { write_record(w, profile, kProfileFields); }
void read_json(JsonReader& r, FormatProfile& profile) { read_record(r, kFormatProfile, profile, kProfileFields); }

void write_json(JsonWriter& w, const StringMap& map) { write_map(w, map); }
void read_json(JsonReader& r, StringMap& map) { read_map(r, map); }
void write_json(JsonWriter& w, const FormatOverrides& overrides) { write_map(w, overrides); }
void read_json(JsonReader& r, FormatOverrides& overrides) { read_map(r, overrides); }

void read_json_value(const nlohmann::json& value, FillerPosition& position) {
  read_unit_enum_value(value, kFillerPositions, position);
}
// The flag must agree with the text reader above, or the two paths would accept different entries.
void read_json_value(const nlohmann::json& value, FillerEntry& entry) {
  read_record_value(value, kFillerEntry, entry, kFillerFields, true);
}
void read_json_value(const nlohmann::json& value, PlainFormat& format) {
  read_unit_enum_value(value, kPlainFormats, format);
}
void read_json_value(const nlohmann::json& value, RichFormat& format) {
  read_unit_enum_value(value, kRichFormats, format);
}
void read_json_value(const nlohmann::json& value, FormatProfile& profile) {
  read_record_value(value, kFormatProfile, profile, kProfileFields);
}

}  // namespace quillon
