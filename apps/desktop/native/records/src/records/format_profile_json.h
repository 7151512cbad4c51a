// The JSON forms of the value types inside the settings record: filler entries, format profiles and
// the name-to-text maps, read from stored text (json_reader.h) and from a parsed value
// (json_value_reader.h) by the same rules.
//
//   {"text":"um","enabled":true,"position":null}      {"text":"so","enabled":false,"position":"initial"}
//   {"plain":"markdown","rich":"none"}                 {"com.apple.Terminal":"keys"}
//
// A filler entry is always written with all three keys; it reads from an object (keys `text` and
// `enabled` required, any other key but `position` refused) or from the array [text, enabled] or
// [text, enabled, position]. A format profile reads from an object (both keys required, other keys
// skipped) or from [plain, rich]. Profile and placement names read as bare strings or as one-key
// objects holding null ({"markdown":null}). In a map, a key given twice keeps the later value.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "records/format_profile.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "registry/fillers.h"

namespace quillon {

// Name to text, ordered by name: `insert_app_overrides`, `lens_read_overrides`, `builtin_formats`.
using StringMap = std::map<std::string, std::string>;

void write_json(JsonWriter& w, FillerPosition position);
void read_json(JsonReader& r, FillerPosition& position);
void write_json(JsonWriter& w, const FillerEntry& entry);
void read_json(JsonReader& r, FillerEntry& entry);
void write_json(JsonWriter& w, PlainFormat format);
void read_json(JsonReader& r, PlainFormat& format);
void write_json(JsonWriter& w, RichFormat format);
void read_json(JsonReader& r, RichFormat& format);
void write_json(JsonWriter& w, const FormatProfile& profile);
void read_json(JsonReader& r, FormatProfile& profile);
void write_json(JsonWriter& w, const StringMap& map);
void read_json(JsonReader& r, StringMap& map);
void write_json(JsonWriter& w, const FormatOverrides& overrides);
void read_json(JsonReader& r, FormatOverrides& overrides);

// From a parsed value; lists and maps of these read through the templates of json_value_reader.h.
void read_json_value(const nlohmann::json& value, FillerPosition& position);
void read_json_value(const nlohmann::json& value, FillerEntry& entry);
void read_json_value(const nlohmann::json& value, PlainFormat& format);
void read_json_value(const nlohmann::json& value, RichFormat& format);
void read_json_value(const nlohmann::json& value, FormatProfile& profile);

}  // namespace quillon
