/*
 * Reads and writes the application settings, either as JSON text through a streaming reader or
 * from a JSON value already in memory. Two parallel lists, the key names and a visitor over the
 * members, describe the record, and a position in one stands for the same position in the other.
 * Both readers start from default settings, look up each key's position and let the visitor pick
 * the member to fill. The public parse functions turn a thrown JsonError into an error result.
 */
#include "records/settings_json.h"

#include <array>

#include "records/json_record.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

constexpr std::string_view kSettingsRecord = "struct AppSettings";

// The row order must match the enumerators of InsertPlacement, since the enum helpers get nothing
// else to tell them which name belongs to which value.
constexpr VariantForm kPlacements[] = {{"caret"}, {"menu_bar"}};

// Position i here must name the member visited by call i of kSettingsFields. A new setting needs
// an entry at the same place in both lists and a matching kAppSettingsFieldCount.
constexpr std::array<std::string_view, kAppSettingsFieldCount> kSettingsKeys = {
    "model",
    "strict_wake",
    "paragraph_gap_ms",
    "telemetry_opt_in",
    "fillers",
    "insert_hold_release",
    "insert_per_paragraph",
    "insert_placement",
    "insert_archive_commits",
    "insert_archive_discards",
    "insert_precommit_macro",
    "insert_app_overrides",
    "dictation_key",
    "ptt_key",
    "ptt_offer_shown",
    "release_model_when_idle",
    "lens_enabled",
    "lens_archive_originals",
    "lens_read_overrides",
    "cloud_consented",
    "format_app_overrides",
    "builtin_formats",
    "hints_shown",
    "region_writes_enabled",
    "on_launch",
    "pill_style",
    "activity_anim",
};

// The fields in declaration order, the order of `kSettingsKeys`.
constexpr auto kSettingsFields = [](auto& s, auto&& field) {
  field(s.model);
  field(s.strict_wake);
  field(s.paragraph_gap_ms);
  field(s.telemetry_opt_in);
  field(s.fillers);
  field(s.insert_hold_release);
  field(s.insert_per_paragraph);
  field(s.insert_placement);
  field(s.insert_archive_commits);
  field(s.insert_archive_discards);
  field(s.insert_precommit_macro);
  field(s.insert_app_overrides);
  field(s.dictation_key);
  field(s.ptt_key);
  field(s.ptt_offer_shown);
  field(s.release_model_when_idle);
  field(s.lens_enabled);
  field(s.lens_archive_originals);
  field(s.lens_read_overrides);
  field(s.cloud_consented);
  field(s.format_app_overrides);
  field(s.builtin_formats);
  field(s.hints_shown);
  field(s.region_writes_enabled);
  field(s.on_launch);
  field(s.pill_style);
  field(s.activity_anim);
};

// Hands field `index` of `s` to `read`.
template <class Read>
void with_field(AppSettings& s, std::size_t index, const Read& read) {
  std::size_t i = 0;
  kSettingsFields(s, [&](auto& member) {
    if (i++ == index) read(member);
  });
}

AppSettings read_settings(JsonReader& r) {
  if (r.peek_token() != '{') r.fail_invalid_type(kSettingsRecord);
  AppSettings settings;  // fields the text leaves out keep these defaults
  // One flag per known key. Unknown keys are skipped before this is looked at, so a repeated
  // unknown key is no error, while a repeated known one is.
  std::array<bool, kAppSettingsFieldCount> seen{};
  r.open_container();
  bool first = true;
  std::string key;
  while (r.next_key(first, key)) {
    const std::optional<std::size_t> index = match_settings_field(key);
    if (!index) {
      r.read_colon();
      // The value has to be consumed even though it is not wanted, or the next key would be looked
      // for in the middle of it.
      r.skip_value();
      continue;
    }
    if (seen[*index]) {
      r.settle_before_error('}');
      r.fail("duplicate field `" + key + "`");
    }
    seen[*index] = true;
    r.read_colon();
    with_field(settings, *index, [&](auto& member) { read_json(r, member); });
  }
  r.close_object();
  return settings;
}

AppSettings read_settings_value(const nlohmann::json& value) {
  if (!value.is_object()) fail_json_value_type(value, kSettingsRecord);
  AppSettings settings;
  // No duplicate check is needed here because a json object holds each key once. Unknown keys are
  // passed over and missing ones keep their defaults, as in the text reader.
  for (const auto& [key, member] : value.items()) {
    if (const std::optional<std::size_t> index = match_settings_field(key)) {
      with_field(settings, *index, [&](auto& field) { read_json_value(member, field); });
    }
  }
  return settings;
}

}  // namespace

// The comparison is exact and case-sensitive. The result is a position valid in both lists above;
// no match tells the readers to ignore the key.
std::optional<std::size_t> match_settings_field(std::string_view key) {
  for (std::size_t i = 0; i < kSettingsKeys.size(); ++i) {
    if (kSettingsKeys[i] == key) return i;
  }
  return std::nullopt;
}

void write_json(JsonWriter& w, InsertPlacement placement) { write_unit_enum(w, kPlacements, placement); }
void read_json(JsonReader& r, InsertPlacement& placement) { read_unit_enum(r, kPlacements, placement); }
void read_json_value(const nlohmann::json& value, InsertPlacement& placement) {
  read_unit_enum_value(value, kPlacements, placement);
}

void write_json(JsonWriter& w, const AppSettings& settings) {
  w.begin_object();
  std::size_t i = 0;
  // Writes each member, defaults included, so the output names the full set of keys in list order.
  kSettingsFields(settings, [&](const auto& member) {
    w.key(kSettingsKeys[i++]);
    write_json(w, member);
  });
  w.end_object();
}

// Appends to out and keeps what it already holds.
void write_app_settings_json(const AppSettings& settings, std::string& out) { out += json_text(settings); }

// The assignment happens after the whole object has been read, so a failure part way leaves the
// caller's settings unchanged.
void read_json(JsonReader& r, AppSettings& settings) { settings = read_settings(r); }

// Reads one settings object from a reader the caller owns and does not call finish(), so the
// object may be followed by more input.
Result<AppSettings> parse_app_settings_json(JsonReader& r) {
  try {
    return read_settings(r);
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

Result<AppSettings> parse_app_settings_text(std::string_view text) {
  JsonReader reader(text);
  try {
    AppSettings settings = read_settings(reader);
    // Here the text is meant to be the settings object and nothing else, so the reader is also
    // asked to finish. The call sits inside the try so that its failure becomes an error result
    // too.
    reader.finish();
    return settings;
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

void read_json_value(const nlohmann::json& value, AppSettings& settings) { settings = read_settings_value(value); }

Result<AppSettings> settings_from_json_value(const nlohmann::json& value) {
  try {
    return read_settings_value(value);
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

}  // namespace quillon
