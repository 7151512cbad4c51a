// The settings row: one `AppSettings` record stored as compact JSON under key "app" of the store's
// settings table. Read once at start-up; afterwards the live copy in the application state is the
// truth and every change writes the whole record again with `save_settings`.
#pragma once

#include <string>

#include "records/settings_json.h"
#include "store/store.h"
#include "util/result.h"

namespace quillon {

inline constexpr const char* kSettingsKey = "app";
// Where an unreadable settings row is copied before the first save replaces it.
inline constexpr const char* kUnreadableSettingsKey = "app.unreadable";

// Start-up load; cannot fail. A missing row (or any store error) gives the default record and writes
// nothing. An unreadable row also gives the default record; its text is copied under
// "app.unreadable" with one line "settings: ..." on standard error, and the row itself is left as it
// was. Labs rule: without `QUILLON_LABS` in the environment (any value, the empty text included,
// counts as present) `insert_per_paragraph` is false for the run; the row is not rewritten.
AppSettings load_settings(Store& store);

// Writes the whole record under "app" (insert or replace). The caller holds "store lock" and passes a
// copy taken under "settings lock"; takes no lock and logs nothing. The error is the store's message.
Status save_settings(const AppSettings& settings, Store& store);

}  // namespace quillon
