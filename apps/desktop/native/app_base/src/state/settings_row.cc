/*
 * Loads the settings record from its stored row and writes it back whole. Loading always yields a
 * usable record: it starts from the defaults, and a row that parses replaces them.
 */
#include "state/settings_row.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "logging/log_line.h"

namespace quillon {

AppSettings load_settings(Store& store) {
  AppSettings settings;
  if (const std::optional<std::string> text = store.get_setting(kSettingsKey)) {
    Result<AppSettings> parsed = parse_app_settings_text(*text);
    if (parsed.ok()) {
      settings = std::move(parsed).value();
    } else {
      // The copy is made now because the next save overwrites the row. If it fails, the log line
      // says so and loading goes on.
      const Status copied = store.put_setting(kUnreadableSettingsKey, *text);
      const std::string what = "settings: unreadable row \"" + std::string(kSettingsKey) + "\" (" + parsed.error() + "), ";
      log_line(what + (copied.ok() ? "copied aside under \"" + std::string(kUnreadableSettingsKey) + "\""
                                   : "copy aside failed (" + copied.error() + ")") +
               ", using defaults");
    }
  }
  // Applied last, so it overrides a stored true as well as the default.
  if (std::getenv("QUILLON_LABS") == nullptr) settings.insert_per_paragraph = false;
  return settings;
}

Status save_settings(const AppSettings& settings, Store& store) {
  std::string text;
  text.reserve(128);
  write_app_settings_json(settings, text);  // cannot fail for this record
  return store.put_setting(kSettingsKey, text);
}

}  // namespace quillon
