// Configuring a command engine from the user's data. Every engine the application builds (the live
// session, a reopened or practice session, the pill's engine, a region's engine) starts from the
// built-in registry and is then given three settings and the library entries and templates of the
// store. The callers decide when, and install the two maps into the engine they built.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "records/settings_json.h"
#include "store/store.h"

namespace quillon {

// Copies `strict_wake` and `paragraph_gap_ms` into the engine and replaces its word list "fillers" with
// the enabled filler entries of the settings, in list order (empty when none is enabled). The engine's
// other word lists are left alone.
void apply_settings_to_engine(const AppSettings& settings, Engine& engine);

// The library entries of the store by name. The caller holds "store lock". A failing store gives an
// empty map and no message: the engine is then built without library entries.
std::map<std::string, LibraryEntry> load_globals_into_engine(Store& store);

// The templates of the store by name. The caller holds "store lock". A failing store, or one
// unreadable template, gives an empty map and no message.
std::map<std::string, std::vector<TemplateSlot>> load_templates_into_engine(Store& store);

}  // namespace quillon
