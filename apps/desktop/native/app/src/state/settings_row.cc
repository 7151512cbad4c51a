/*
 * Loads and saves the settings as one JSON text under a single key of the store. Loading can't
 * fail: a missing or unreadable row gives the defaults.
 */
#include "state/settings_row.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

namespace quillon {

AppSettings load_settings(Store& store) {
  AppSettings settings;
  if (const std::optional<std::string> text = store.get_setting(kSettingsKey)) {
    Result<AppSettings> parsed = parse_app_settings_text(*text);
    if (parsed.ok()) {
      settings = std::move(parsed).value();
    } else {
      // The text is kept under a second key because the next save overwrites the row it came from.
      const Result<Done> copied = store.put_setting(kUnreadableSettingsKey, *text);
      if (copied.ok()) {
        std::fprintf(stderr, "settings: unreadable row \"%s\" (%s), copied aside under \"%s\", using defaults\n",
                     kSettingsKey, parsed.error().c_str(), kUnreadableSettingsKey);
      } else {
        std::fprintf(stderr, "settings: unreadable row \"%s\" (%s), copy aside failed (%s), using defaults\n",
                     kSettingsKey, parsed.error().c_str(), copied.error().c_str());
      }
    }
  }
  // Applies to parsed and default settings alike; a variable that is set but empty still keeps the
  // stored value.
  if (std::getenv("QUILLON_LABS") == nullptr) settings.insert_per_paragraph = false;
  return settings;
}

Result<Done> save_settings(const AppSettings& settings, Store& store) {
  std::string text;
  text.reserve(128);
  write_app_settings_json(settings, text);  // cannot fail for this record
  return store.put_setting(kSettingsKey, text);
}

}  // namespace quillon
