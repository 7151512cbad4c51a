// The application settings record and its JSON form: the settings row `app` of the store, the
// "settings" member of the `get_settings` reply and the `newSettings` argument of `set_settings`.
//
//   {"model":"parakeet-tdt-0.6b-v2","strict_wake":true,"paragraph_gap_ms":2000,...,"activity_anim":true}
//
// The writer puts every field, in declaration order, also when it holds its default; an absent
// `insert_precommit_macro` is null. Both readers take an object only: keys in any order, a key the
// record does not have skipped with its value (keys are compared exactly, so "Model" is such a key),
// and every field not given taken from the default record, so a missing `fillers` gives the built-in
// list while "fillers":[] gives none. The text reader refuses a field key given twice; inside the maps
// a repeated key keeps the later value. No field value is checked beyond its JSON type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/format_profile.h"
#include "records/format_profile_json.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "registry/fillers.h"
#include "util/result.h"

namespace quillon {

// Where the pill window sits.
enum class InsertPlacement : std::uint8_t {
  Caret,    // anchored at the text caret when the target application reports one
  MenuBar,  // pinned under the menu bar
};

// A default-constructed record is the default record; its `fillers` are read from the built-in filler
// list on each construction (empty if that list cannot be read).
struct AppSettings {
  std::string model = "parakeet-tdt-0.6b-v2";  // local model name, or a cloud engine "scribe-..."
  bool strict_wake = true;
  std::uint64_t paragraph_gap_ms = 2000;
  bool telemetry_opt_in = false;
  std::vector<FillerEntry> fillers = default_settings_fillers().fillers;
  bool insert_hold_release = true;
  bool insert_per_paragraph = false;
  InsertPlacement insert_placement = InsertPlacement::Caret;
  bool insert_archive_commits = true;
  bool insert_archive_discards = false;
  std::optional<std::string> insert_precommit_macro;
  StringMap insert_app_overrides;  // bundle id to "ax", "keys", "paste" or "no_ax"
  std::string dictation_key = "right_cmd";
  std::string ptt_key = "off";
  bool ptt_offer_shown = false;
  bool release_model_when_idle = false;
  bool lens_enabled = true;
  bool lens_archive_originals = true;
  StringMap lens_read_overrides;
  bool cloud_consented = false;
  FormatOverrides format_app_overrides;
  StringMap builtin_formats;  // "today" / "now" to a date or time pattern (builtin_time_format.h)
  std::vector<std::string> hints_shown;
  bool region_writes_enabled = true;
  std::string on_launch = "home";
  std::string pill_style = "cardhud";
  bool activity_anim = true;

  bool operator==(const AppSettings&) const = default;
};

inline constexpr std::size_t kAppSettingsFieldCount = 27;

// The index (0 to 26, declaration order) of the field whose key is exactly `key`; none for a key to be
// skipped.
std::optional<std::size_t> match_settings_field(std::string_view key);

void write_json(JsonWriter& w, InsertPlacement placement);
void read_json(JsonReader& r, InsertPlacement& placement);
void read_json_value(const nlohmann::json& value, InsertPlacement& placement);

void write_json(JsonWriter& w, const AppSettings& settings);
// Appends the record to `out` as one compact JSON object. Cannot fail.
void write_app_settings_json(const AppSettings& settings, std::string& out);

// The settings object at the reader's position; stops after its closing brace (what follows is the
// caller's concern). Errors carry their position.
void read_json(JsonReader& r, AppSettings& settings);
Result<AppSettings> parse_app_settings_json(JsonReader& r);
// The settings row's text: one settings object and nothing but white space after it.
Result<AppSettings> parse_app_settings_text(std::string_view text);

// From a parsed value (the `newSettings` argument). Errors carry no position.
void read_json_value(const nlohmann::json& value, AppSettings& settings);
Result<AppSettings> settings_from_json_value(const nlohmann::json& value);

}  // namespace quillon
